#!/usr/bin/env python3
"""Configures the whole project as for a Mac, on Linux: CMake's Darwin platform with clang targeting
arm64-apple-macos11, LLVM's otool and install_name_tool, a sw_vers that says 14.0 and a codesign that logs.
Nothing is compiled; the configure run and what it generates are checked:
- it succeeds without X11 and registers the macOS test set, none of the Linux-only test folders;
- the shell is Wispkins.app, linked with the bundle's rpath only;
- cmake --install puts Wispkins.app at the prefix (not in bin/), edits nothing in it and signs it again, the
  libraries first.

Usage: check_apple_configure.py CMAKE CTEST SOURCE_DIR WORK_DIR CLANG CLANGXX OTOOL INSTALL_NAME_TOOL GTEST_SOURCES
"""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

CMAKE, CTEST, SOURCE, WORK, CLANG, CLANGXX, OTOOL, INSTALL_NAME_TOOL, GTEST = sys.argv[1:10]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def main():
    work = Path(WORK)
    shutil.rmtree(work, ignore_errors=True)
    bin_dir = work / "bin"
    bin_dir.mkdir(parents=True)
    (bin_dir / "sw_vers").write_text("#!/bin/sh\necho 14.0\n")
    log = work / "codesign.log"
    (bin_dir / "codesign").write_text(f'#!/bin/sh\necho "$*" >> "{log}"\n')
    for tool in ("sw_vers", "codesign"):
        (bin_dir / tool).chmod(0o755)
    toolchain = work / "darwin.cmake"
    toolchain.write_text("\n".join([
        "set(CMAKE_SYSTEM_NAME Darwin)",
        "set(CMAKE_SYSTEM_VERSION 23.0)",
        "set(CMAKE_SYSTEM_PROCESSOR arm64)",
        f"set(CMAKE_C_COMPILER {shutil.which(CLANG)})",
        f"set(CMAKE_CXX_COMPILER {shutil.which(CLANGXX)})",
        f"set(CMAKE_OBJCXX_COMPILER {shutil.which(CLANGXX)})",
        *[f"set(CMAKE_{lang}_COMPILER_TARGET arm64-apple-macos11)" for lang in ("C", "CXX", "OBJCXX")],
        "set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)",
        f"set(CMAKE_OTOOL {shutil.which(OTOOL)})",
        f"set(CMAKE_INSTALL_NAME_TOOL {shutil.which(INSTALL_NAME_TOOL)})",
        "",
    ]))
    build = work / "build"
    query = build / ".cmake/api/v1/query/codemodel-v2"
    query.parent.mkdir(parents=True)
    query.touch()
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    configured = subprocess.run([CMAKE, "-S", SOURCE, "-B", str(build), f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                                 f"-DWISPKINS_GTEST_SOURCE_DIR={GTEST}", "-DCMAKE_BUILD_TYPE=Release"],
                                capture_output=True, text=True, env=env)
    if configured.returncode != 0:
        print(configured.stdout, configured.stderr)
        print("FAIL the Apple branch does not configure")
        return 1

    # Targets, from CMake's file API.
    reply = build / ".cmake/api/v1/reply"
    index = json.loads(next(reply.glob("index-*.json")).read_text())
    codemodel = json.loads((reply / index["reply"]["codemodel-v2"]["jsonFile"]).read_text())
    targets = {}
    for entry in codemodel["configurations"][0]["targets"]:
        targets[entry["name"]] = json.loads((reply / entry["jsonFile"]).read_text())
    for name in ("wispkins", "wispkins_host_macos", "unit_tests", "integration_tests", "macos_host_tests"):
        check(name in targets, f"no target {name}")
    for name in targets:
        check(not name.startswith(("e2e_", "crash_", "page_script", "wispkins_host_gtk", "host_gtk", "fuzz_")),
              f"the Linux-only target {name} is part of the Apple build")
    shell = targets.get("wispkins", {})
    check(shell.get("nameOnDisk") == "Wispkins", f"the shell's file is {shell.get('nameOnDisk')}")
    check(any(a.get("path", "").endswith("Wispkins.app/Contents/MacOS/Wispkins") for a in shell.get("artifacts", [])),
          f"the shell is not Wispkins.app: {shell.get('artifacts')}")
    rpaths = [f["fragment"] for f in shell.get("link", {}).get("commandFragments", []) if "-rpath" in f["fragment"]]
    check(rpaths == ["-Wl,-rpath,@executable_path/../Frameworks"], f"the shell is linked with the rpaths {rpaths}")

    # Tests, as ctest lists them.
    listed = subprocess.run([CTEST, "-N"], cwd=build, capture_output=True, text=True).stdout
    tests = [m.group(1) for m in re.finditer(r"^\s*Test\s+#\d+: (\S+)$", listed, re.M)]
    check("macos_bundle_resources" in tests, f"macos_bundle_resources is not registered: {tests}")
    for name in tests:
        check(not name.startswith(("e2e_", "crash_", "package_", "fuzz_", "macos_typecheck")),
              f"the Linux-only test {name} is registered")

    for script in build.rglob("cmake_install.cmake"):
        check("install_name_tool" not in script.read_text(), f"{script} edits the installed bundle's files")

    # Installing: a stand-in bundle where the build would leave it, installed by CMake's own install script.
    app = build / "Wispkins.app"
    (app / "Contents/MacOS").mkdir(parents=True, exist_ok=True)
    (app / "Contents/Frameworks").mkdir(exist_ok=True)
    (app / "Contents/MacOS/Wispkins").write_bytes(b"not a Mach-O file: an edit of it would fail")
    (app / "Contents/Frameworks/libbrotlicommon.1.dylib").write_bytes(b"library")
    prefix = work / "prefix"
    installed = subprocess.run([CMAKE, "--install", str(build), "--prefix", str(prefix), "--component", "shell"],
                               capture_output=True, text=True, env=env)
    check(installed.returncode == 0, f"cmake --install failed:\n{installed.stdout}{installed.stderr}")
    check((prefix / "Wispkins.app/Contents/MacOS/Wispkins").is_file(),
          f"Wispkins.app is not at the prefix: {sorted(str(p.relative_to(prefix)) for p in prefix.rglob('*'))}")
    signed = log.read_text().splitlines() if log.exists() else []
    target = prefix / "Wispkins.app"
    check(signed == [f"--force --sign - {target}/Contents/Frameworks/libbrotlicommon.1.dylib",
                     f"--force --sign - {target}"], f"the installed bundle was signed: {signed}")

    for failure in failures:
        print(failure)
    print(f"{'FAIL' if failures else 'ok'}: the Apple configuration ({len(targets)} targets, {len(tests)} tests)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
