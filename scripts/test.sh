#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a release
# build, once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "== release build"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

# A sanitizer build is too large for the voice offset of the real program;
# it picks an offset of its own.
echo "== sanitizer build (address, undefined)"
bash scripts/build.sh build-sanitize -DREZU_SANITIZE=ON
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j "$jobs")
