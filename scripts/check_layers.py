#!/usr/bin/env python3
"""Checks the include rules between the layers of src/ and prints every breach as FILE:LINE: reason.

The layers, from the bottom: base/ (shared helpers) reaches nothing above it; the host seam, the shared host
half (host/common/) and every platform host (host/<name>/) never reach the core; a platform host does not reach
another one, and the shared half reaches no platform host. A quoted include is taken as written (the include
roots are src/ and the folder of the file); a relative path out of a folder ("../") is a breach in itself.
Usage: check_layers.py [SRC_DIR]   (default: the src/ next to this script's folder). Exit status 1 on a breach.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*"([^"]+)"')
SOURCES = {".h", ".hpp", ".c", ".cc", ".cpp", ".mm", ".m", ".in"}


def layer(rel):
    """The layer of a path below src/: 'base', 'core', 'seam', 'common', 'host:<name>', 'assets' or None."""
    parts = rel.split("/")
    if parts[0] in ("base", "core", "assets"):
        return parts[0]
    if parts[0] == "host":
        if len(parts) == 2:
            return "seam"
        return "common" if parts[1] == "common" else "host:" + parts[1]
    return None


def breach(own, target):
    """Why an include from layer `own` of layer `target` is not allowed; None when it is."""
    if target is None or own is None or own == target:
        return None
    if own == "base":
        return "base/ includes nothing above it"
    if target == "core" and own != "core":
        return "only the core and the entry point include core/"
    if own.startswith("host:") and target.startswith("host:"):
        return "a platform host does not include another one"
    if own == "common" and target.startswith("host:"):
        return "the shared host half includes no platform host"
    if own == "seam" and target != "base":
        return "the seam includes only base/"
    return None


def check(src):
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        own = layer(rel)
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            if name.startswith("../") or "/../" in name:
                problems.append(f"{path}:{number}: relative include {name} leaves its folder")
                continue
            # An include next to the file resolves there first; anything else from the src/ root.
            target_rel = name if not (path.parent / name).exists() else (path.parent / name).relative_to(src).as_posix()
            reason = breach(own, layer(target_rel))
            if reason:
                problems.append(f"{path}:{number}: includes {name}: {reason}")
    return problems


def main():
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = check(src)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layers: {len(problems)} include(s) break the layer rules")
        return 1
    print("layers: every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
