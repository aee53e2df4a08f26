#!/usr/bin/env python3
"""Generates the app bundle's Info.plist and icon.icns with the build's own script and checks them: the plist
is well-formed and says what the shell needs (accessory app, deep-link scheme, identity), the .icns holds the
three icon sizes, and an identifier that is no bundle identifier stops the generation."""
import plistlib
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def generate(cmake, script, out, app_id, icons, minimum=None):
    args = [cmake, f"-DOUT_DIR={out}", f"-DAPP_ID={app_id}", "-DVERSION=0.2.0", "-DEXECUTABLE=Wispkins"]
    if minimum:
        args.append(f"-DMINIMUM_SYSTEM={minimum}")
    if icons:
        args.append("-DICONS=yes")
    return subprocess.run(args + ["-P", script], capture_output=True, text=True)


def icon_sizes_missing(icns, tmp):
    """The sizes the .icns lacks: read with icns2png on Linux, unpacked with iconutil on a Mac."""
    if shutil.which("icns2png"):
        listing = subprocess.run(["icns2png", "-l", str(icns)], capture_output=True, text=True)
        if listing.returncode != 0:
            return [f"icns2png cannot read icon.icns: {listing.stderr.strip()}"]
        return [f"icon.icns has no {size}:\n{listing.stdout}"
                for size in ("32x32 32-bit icon", "128x128 32-bit icon", "256x256 32-bit icon")
                if size not in listing.stdout]
    iconset = tmp / "unpacked.iconset"
    unpacked = subprocess.run(["iconutil", "-c", "iconset", "-o", str(iconset), str(icns)],
                              capture_output=True, text=True)
    if unpacked.returncode != 0:
        return [f"iconutil cannot read icon.icns: {unpacked.stderr.strip()}"]
    names = sorted(p.name for p in iconset.iterdir())
    return [f"icon.icns has no {name}: {names}"
            for name in ("icon_32x32.png", "icon_128x128.png", "icon_128x128@2x.png") if name not in names]


def main():
    cmake, script = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "resources"
        run = generate(cmake, script, out, "com.example.Wisp-kins", icons=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        with open(out / "Info.plist", "rb") as f:
            plist = plistlib.load(f)
        expected = {
            "CFBundleIdentifier": "com.example.Wisp-kins",
            "CFBundleExecutable": "Wispkins",
            "CFBundleName": "Wispkins",
            "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": "0.2.0",
            "CFBundleIconFile": "icon",
            "LSMinimumSystemVersion": "11.0",
            "LSUIElement": True,
            "LSMultipleInstancesProhibited": True,
            "NSAppTransportSecurity": {"NSAllowsLocalNetworking": True},
        }
        for key, value in expected.items():
            if plist.get(key) != value:
                failures.append(f"{key}: {plist.get(key)!r}, expected {value!r}")
        schemes = [s for t in plist.get("CFBundleURLTypes", []) for s in t.get("CFBundleURLSchemes", [])]
        if schemes != ["wispkins"]:
            failures.append(f"URL schemes {schemes!r}, expected ['wispkins']")

        failures.extend(icon_sizes_missing(out / "icon.icns", Path(tmp)))

        raised = generate(cmake, script, Path(tmp) / "raised", "com.example.Wisp-kins", icons=False, minimum="14.2")
        with open(Path(tmp) / "raised" / "Info.plist", "rb") as f:
            if plistlib.load(f).get("LSMinimumSystemVersion") != "14.2":
                failures.append(f"a minimum of 14.2 was not written: {raised.stderr.strip()}")
        refused = generate(cmake, script, Path(tmp) / "bad-minimum", "com.example.Wisp-kins", icons=False,
                           minimum="14;2")
        if refused.returncode == 0:
            failures.append("a minimum macOS that is no version was accepted")

        for bad in ("com.example.my app", "com.example.<x>", ""):
            refused = generate(cmake, script, Path(tmp) / "bad", bad, icons=False)
            if refused.returncode == 0 or "is not a bundle identifier" not in refused.stderr:
                failures.append(f"identifier {bad!r} was not refused: {refused.stderr.strip()}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
