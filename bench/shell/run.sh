#!/usr/bin/env bash
# Builds the release preset (or takes a build directory) and prints the shell's resource figures: proportional
# memory with two displays and with one, CPU over a stretch with the pointer moving (idle content and the
# sample familiar), and process start to first paint. Needs root (it starts a private Xorg).
#
# Usage: bench/shell/run.sh [--quick] [--costs] [--runs N] [--keep] [BUILD_DIR]
#   The build must trust its development key and ask a loopback update service (the default settings); the
#   benchmark serves on that port, so it must be free (configure with -DWISPKINS_DEV_UPDATE_PORT=... if not).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=
opts=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) if [ -z "$build" ] && [ -d "$arg" ]; then build=$arg; else opts+=("$arg"); fi ;;
  esac
done
if [ -z "$build" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target wispkins wispkins-publish e2e_fullscreen_window
  build=build/release
fi
exec python3 bench/shell/shell_bench.py --build "$build" "${opts[@]}"
