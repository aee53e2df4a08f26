#!/usr/bin/env bash
# Configures the project in scratch build trees the way a release is configured and checks the update origin
# rule: with a publisher key, only an https:// origin is accepted unless the development switch is on.
#   check_release_origin.sh SOURCE_DIR WORK_DIR [CMAKE_ARGUMENT ...]   (extra arguments: compilers, host)
set -euo pipefail
src=$1 work=$2
shift 2
key=$(printf '0%.0s' $(seq 64))
rm -rf "$work"
mkdir -p "$work"
failures=0
n=0

# configure EXPECT NEEDLE SETTING...: EXPECT is "refused" or "accepted"; NEEDLE must be in cmake's output.
configure() {
  local expect=$1 needle=$2
  shift 2
  n=$((n + 1))
  local status=0
  cmake -S "$src" -B "$work/$n" -DWISPKINS_BUILD_TESTS=OFF "$@" >"$work/$n.log" 2>&1 || status=$?
  local got=accepted
  [ $status -eq 0 ] || got=refused
  # CMake wraps its messages: compare the output with its lines joined.
  if [ "$got" != "$expect" ] || ! tr -s ' \n' ' ' <"$work/$n.log" | grep -qF -- "$needle"; then
    echo "FAIL: $* was $got (expected $expect, with \"$needle\"):"
    cat "$work/$n.log"
    failures=$((failures + 1))
  else
    echo "ok: $* $got"
  fi
}

refusal="WISPKINS_UPDATE_ORIGIN must be an https:// origin"
configure refused "$refusal (it is not set, so the shell would ask http://127.0.0.1:8787)" \
  -DWISPKINS_PUBLISHER_KEY="$key" "$@"
configure refused "$refusal (it is \"http://updates.example.org\")" \
  -DWISPKINS_PUBLISHER_KEY="$key" -DWISPKINS_UPDATE_ORIGIN=http://updates.example.org "$@"
configure refused "$refusal (it is \"updates.example.org\")" \
  -DWISPKINS_PUBLISHER_KEY="$key" -DWISPKINS_UPDATE_ORIGIN=updates.example.org "$@"
configure accepted "Not for distribution" -DWISPKINS_PUBLISHER_KEY="$key" \
  -DWISPKINS_UPDATE_ORIGIN=http://updates.example.org -DWISPKINS_ALLOW_HTTP_UPDATE_ORIGIN=ON "$@"
configure accepted "Generating done" \
  -DWISPKINS_PUBLISHER_KEY="$key" -DWISPKINS_UPDATE_ORIGIN=https://updates.example.org "$@"

rm -rf "$work"
[ $failures -eq 0 ]
