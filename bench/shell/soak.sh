#!/usr/bin/env bash
# Memory of the running shell over a long run (default two hours), per process, with its growth: the sample
# familiar animating on two displays, the pointer moving, one content update and one display unplugged and back.
# Builds the release preset (or takes a build directory). Needs root (it starts a private Xorg). Not a test.
#
# Usage: bench/shell/soak.sh [--minutes N] [--interval SECONDS] [--keep] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=
opts=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) if [ -z "$build" ] && [ -d "$arg" ]; then build=$arg; else opts+=("$arg"); fi ;;
  esac
done
if [ -z "$build" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target wispkins wispkins-publish
  build=build/release
fi
exec python3 bench/shell/soak.py --build "$build" "${opts[@]}"
