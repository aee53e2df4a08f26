#!/usr/bin/env bash
# Type-checks Objective-C++ files of the macOS host on Linux: clang parses and checks each file (ARC, blocks,
# C++23 with libc++) for an Apple target, so the code sees __APPLE__ and clang checks every call against the
# availability the declarations carry: an API newer than the deployment target (MACOS_MINIMUM, default 11.0)
# outside an @available check is an error. The declarations are GNUstep's AppKit and Foundation headers plus
# the stand-in headers next to this script (the WebKit, Carbon, Security, dyld, os_log and newer AppKit
# declarations the host uses, written for this check from Apple's SDK and WebKit's public headers), over the
# Linux C library, with the few BSD declarations libc++ wants on an Apple target in libc/. Nothing is compiled
# to code or linked.
#
# Usage: check.sh <work dir> <include dir>... -- <file.mm>...
# Environment: CLANGXX (default clang++-16), MACOS_MINIMUM (default 11.0).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$1"
shift
includes=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do includes+=("-I$1"); shift; done
[ "${1:-}" = "--" ] && shift
clangxx="${CLANGXX:-clang++-16}"

# GCC's Objective-C runtime headers, which GNUstep's headers include, in a form clang accepts under ARC:
# copied into the work directory with two casts made explicit. Written aside and renamed, so parallel runs
# never see half a directory.
objc="$work/objc-runtime"
if [ ! -f "$objc/objc/runtime.h" ]; then
  gcc_include="$(gcc -print-file-name=include)"
  [ -f "$gcc_include/objc/runtime.h" ] || { echo "GCC's Objective-C headers are missing (package libobjc-12-dev)" >&2; exit 1; }
  tmp="$(mktemp -d "$work/objc-runtime.XXXXXX")"
  mkdir -p "$tmp/objc"
  cp "$gcc_include"/objc/*.h "$tmp/objc/"
  sed -i 's/return object->class_pointer;/return ((__bridge struct objc_object *)object)->class_pointer;/;
          s/Protocol \*\*/Protocol * __unsafe_unretained */g' "$tmp/objc/runtime.h"
  mv -T "$tmp" "$objc" 2>/dev/null || rm -rf "$tmp"
fi

multiarch="$(gcc -print-multiarch)"
# -U__nonnull/-U__nullable: clang's Apple targets define them as nullability keywords, which the Linux C
# library's attribute macros of the same names collide with. _GNU_SOURCE and __NO_CTYPE: what clang defines
# for Linux and what keeps glibc's <ctype.h> macros from standing in for libc++'s BSD locale calls.
# The GNUstep runtime of version 1.9: clang refuses version 2 for a Mach-O target, and the check needs only
# the language, which is the same.
flags=(--target="x86_64-apple-macos${MACOS_MINIMUM:-11.0}" -U__nonnull -U__nullable -D_GNU_SOURCE -D__NO_CTYPE
  -std=c++2b -stdlib=libc++ -fsyntax-only -fobjc-arc -fblocks -fobjc-runtime=gnustep-1.9 -fobjc-exceptions
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wunguarded-availability -Werror
  -isystem "$objc" -I"$here/libc" -I"$here/include" -include "$here/appkit_additions.h" -isystem /usr/include/GNUstep
  -idirafter /usr/include -idirafter "/usr/include/$multiarch" "${includes[@]}" -x objective-c++)
status=0
for file in "$@"; do
  if "$clangxx" "${flags[@]}" "$file"; then
    echo "type-checked $(basename "$file")"
  else
    status=1
  fi
done
exit $status
