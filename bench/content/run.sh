#!/usr/bin/env bash
# Builds the release preset and prints the content-system figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target content_bench
exec build/release/bench/content/content_bench
