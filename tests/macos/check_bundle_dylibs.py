#!/usr/bin/env python3
"""Runs the app bundle's library step (src/host/macos/bundle_dylibs.cmake) on real Mach-O files made here with
clang and LLVM's Mach-O linker, laid out like Homebrew: brotli's decoder reaching its common library through
@rpath and an @loader_path rpath, libidn2 reaching libunistring by absolute path and libintl by @loader_path,
an executable with CMake's build rpath into the Homebrew tree. LLVM's otool and install_name_tool stand in for
Apple's, a logging script for codesign. Then the Homebrew tree is moved away, as on any other Mac, and every
library reference in the bundle must still resolve inside it, as dyld would resolve it.

Usage: check_bundle_dylibs.py CMAKE SCRIPT CLANG LD64 OTOOL INSTALL_NAME_TOOL
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

CMAKE, SCRIPT, CLANG, LD64, OTOOL, INSTALL_NAME_TOOL = sys.argv[1:7]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)


def must(*args):
    done = run(*args)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(map(str, args))} failed:\n{done.stdout}{done.stderr}")
    return done


def load_commands(path):
    """(dylibs, rpaths, id, minos) of a Mach-O file, from otool -l."""
    dylibs, rpaths, ident, minos, command = [], [], None, None, None
    for line in must(OTOOL, "-l", path).stdout.splitlines():
        if m := re.match(r"^ *cmd (LC_\w+)$", line):
            command = m.group(1)
        elif m := re.match(r"^ +name (.+) \(offset \d+\)$", line):
            if command == "LC_ID_DYLIB":
                ident = m.group(1)
            elif command in ("LC_LOAD_DYLIB", "LC_LOAD_WEAK_DYLIB", "LC_REEXPORT_DYLIB"):
                dylibs.append(m.group(1))
        elif (m := re.match(r"^ +path (.+) \(offset \d+\)$", line)) and command == "LC_RPATH":
            rpaths.append(m.group(1))
        elif (m := re.match(r"^ +minos ([\d.]+)", line)) and command == "LC_BUILD_VERSION":
            minos = m.group(1)
    return dylibs, rpaths, ident, minos


def compile_object(work, name, source, minos):
    c = work / f"{name}.c"
    c.write_text(source)
    obj = work / f"{name}.o"
    must(CLANG, f"--target=arm64-apple-macos{minos}", "-c", c, "-o", obj)
    return obj


def link(output, objects, *, minos, dylib_id=None, libs=(), rpaths=()):
    args = [LD64, "-arch", "arm64", "-platform_version", "macos", minos, minos, "-headerpad_max_install_names",
            "-undefined", "dynamic_lookup", "-o", output]
    args += ["-dylib", "-install_name", dylib_id] if dylib_id else ["-execute"]
    for rpath in rpaths:
        args += ["-rpath", rpath]
    must(*args, *objects, *libs)


def make_library(work, cellar_lib, file_name, link_names, install_name, *, minos="11.0", libs=(), rpaths=()):
    """A versioned library in a Cellar folder with its Homebrew-style symlinks."""
    cellar_lib.mkdir(parents=True, exist_ok=True)
    symbol = re.sub(r"\W", "_", file_name)
    obj = compile_object(work, symbol, f"int {symbol}(void) {{ return 1; }}\n", minos)
    real = cellar_lib / file_name
    link(real, [obj], minos=minos, dylib_id=install_name, libs=libs, rpaths=rpaths)
    for name in link_names:
        (cellar_lib / name).symlink_to(file_name)
    return cellar_lib / link_names[0]


def homebrew(work, *, unistring_minos="11.0"):
    """A small Homebrew tree under work/homebrew; returns it and the libraries the executable links."""
    hb = work / "homebrew"
    (hb / "opt").mkdir(parents=True)
    (hb / "lib").mkdir()

    def keg(name, version):
        (hb / "opt" / name).symlink_to(Path("..") / "Cellar" / name / version)
        return hb / "Cellar" / name / version / "lib"

    system = make_library(work, work / "system", "libSystem.B.dylib", ["libSystem.dylib"],
                          "/usr/lib/libSystem.B.dylib")
    brotli = keg("brotli", "1.1.0")
    common = make_library(work, brotli, "libbrotlicommon.1.1.0.dylib", ["libbrotlicommon.1.dylib"],
                          "@rpath/libbrotlicommon.1.dylib")
    decoder = make_library(work, brotli, "libbrotlidec.1.1.0.dylib", ["libbrotlidec.1.dylib"],
                           str(hb / "opt/brotli/lib/libbrotlidec.1.dylib"), libs=[common, system],
                           rpaths=["@loader_path/../lib"])
    unistring = make_library(work, keg("libunistring", "1.2"), "libunistring.5.dylib", ["libunistring.dylib"],
                             str(hb / "opt/libunistring/lib/libunistring.5.dylib"), minos=unistring_minos)
    gettext = keg("gettext", "0.22")
    intl = make_library(work, gettext, "libintl.8.dylib", ["libintl.dylib"],
                        "@loader_path/../../../gettext/0.22/lib/libintl.8.dylib")
    idn2 = make_library(work, keg("libidn2", "2.3.7"), "libidn2.0.dylib", ["libidn2.dylib"],
                        str(hb / "opt/libidn2/lib/libidn2.0.dylib"), libs=[unistring, intl, system])
    for lib in (common, decoder, unistring, intl, idn2):
        (hb / "lib" / lib.name).symlink_to(lib)
    return hb, [hb / "opt/brotli/lib/libbrotlidec.1.dylib", hb / "opt/libidn2/lib/libidn2.0.dylib", system]


def app_bundle(work, libs, hb):
    """Wispkins.app as CMake leaves it before the step: executable, Info.plist, a stale copy in Frameworks."""
    app = work / "Wispkins.app"
    (app / "Contents/MacOS").mkdir(parents=True)
    (app / "Contents/Frameworks").mkdir()
    (app / "Contents/Frameworks/libbrotlidec.0.9.dylib").write_bytes(b"from an older Homebrew")
    (app / "Contents/Info.plist").write_text(
        "<plist><dict>\n  <key>LSMinimumSystemVersion</key>\n  <string>11.0</string>\n</dict></plist>\n")
    obj = compile_object(work, "main", "int main(void) { return 0; }\n", "11.0")
    link(app / "Contents/MacOS/Wispkins", [obj], minos="11.0", libs=libs,
         rpaths=["@executable_path/../Frameworks", str(hb / "lib")])
    return app


def tools(work):
    """otool, install_name_tool and a codesign that logs, under the names the step calls."""
    bin_dir = work / "bin"
    bin_dir.mkdir()
    (bin_dir / "otool").symlink_to(shutil.which(OTOOL))
    (bin_dir / "install_name_tool").symlink_to(shutil.which(INSTALL_NAME_TOOL))
    log = work / "codesign.log"
    codesign = bin_dir / "codesign"
    codesign.write_text(f'#!/bin/sh\necho "$*" >> "{log}"\n')
    codesign.chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    return env, log


def bundle(app, env):
    return subprocess.run([CMAKE, f"-DBUNDLE={app}", "-DEXECUTABLE=Wispkins", "-P", SCRIPT],
                          capture_output=True, text=True, env=env)


def resolve(name, loader, executable_rpaths, macos_dir):
    """The file dyld would load for `name` referenced by `loader`, or None."""
    def expand(path):
        path = re.sub(r"^@executable_path", str(macos_dir), path)
        return re.sub(r"^@loader_path", str(loader.parent), path)

    if name.startswith("@rpath/"):
        rpaths, _, _, _ = load_commands(loader)
        for rpath in rpaths + executable_rpaths:
            candidate = Path(expand(rpath)) / name[len("@rpath/"):]
            if candidate.exists():
                return candidate
        return None
    candidate = Path(expand(name))
    return candidate if candidate.exists() else None


def the_bundle_runs_without_homebrew(work):
    hb, libs = homebrew(work)
    app = app_bundle(work, libs, hb)
    env, log = tools(work)
    done = bundle(app, env)
    check(done.returncode == 0, f"the step failed:\n{done.stdout}{done.stderr}")
    if done.returncode != 0:
        return

    frameworks = app / "Contents/Frameworks"
    copied = sorted(p.name for p in frameworks.iterdir())
    check(copied == ["libbrotlicommon.1.dylib", "libbrotlidec.1.dylib", "libidn2.0.dylib", "libintl.8.dylib",
                     "libunistring.5.dylib"], f"Contents/Frameworks holds {copied}")

    hb.rename(work / "homebrew-uninstalled")  # another Mac: nothing of the build machine is there
    macos_dir = app / "Contents/MacOS"
    executable = macos_dir / "Wispkins"
    _, executable_rpaths, _, _ = load_commands(executable)
    check(executable_rpaths == ["@executable_path/../Frameworks"], f"the executable's rpaths: {executable_rpaths}")
    for file in [executable] + sorted(frameworks.iterdir()):
        dylibs, rpaths, ident, _ = load_commands(file)
        for name in dylibs + rpaths + ([ident] if ident else []):
            check(str(work) not in name, f"{file.name} still names the build machine's {name}")
        for name in dylibs:
            if name.startswith(("/usr/lib/", "/System/")):
                continue
            found = resolve(name, file, executable_rpaths, macos_dir)
            check(found is not None and app in found.resolve().parents,
                  f"{file.name} loads {name}, which resolves to {found} instead of a copy in the bundle")

    signed = log.read_text().splitlines()
    check(signed and signed[-1] == f"--force --sign - {app}", f"the bundle is not signed last: {signed}")
    check(sorted(Path(line.split()[-1]).name for line in signed[:-1]) == copied,
          f"the libraries signed before the bundle: {signed[:-1]}")


def a_library_for_a_newer_macos_stops_the_step(work):
    hb, libs = homebrew(work, unistring_minos="14.0")
    app = app_bundle(work, libs, hb)
    env, log = tools(work)
    done = bundle(app, env)
    check(done.returncode != 0, "a library built for macOS 14.0 went into a bundle that claims 11.0")
    check("libunistring.5.dylib is built for macOS 14.0, newer than the 11.0 Info.plist claims" in done.stderr,
          f"the refusal does not name the library: {done.stderr}")
    check(not log.exists(), "a refused bundle was signed")


def a_library_that_is_nowhere_stops_the_step(work):
    hb, libs = homebrew(work)
    for link_name in ("libbrotlicommon.1.dylib",):
        (hb / "Cellar/brotli/1.1.0/lib" / link_name).unlink()
    app = app_bundle(work, libs, hb)
    env, _ = tools(work)
    done = bundle(app, env)
    check(done.returncode != 0 and "@rpath/libbrotlicommon.1.dylib, which is nowhere to be found" in done.stderr,
          f"a missing library was not reported: {done.returncode} {done.stderr}")


def main():
    for case in (the_bundle_runs_without_homebrew, a_library_for_a_newer_macos_stops_the_step,
                 a_library_that_is_nowhere_stops_the_step):
        with tempfile.TemporaryDirectory() as tmp:
            before = len(failures)
            case(Path(tmp))
            print(("FAIL " if len(failures) > before else "ok   ") + case.__name__)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
