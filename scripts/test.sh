#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a release
# build (whose Debian package is then made and tried), once in a Debug build
# of the programs, once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-test-deps.sh

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "== release build"
# Tests on explicitly: scripts/play.sh configures the same folder without them.
bash scripts/build.sh build -DREZU_BUILD_TESTS=ON
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs")

echo "== Debian package"
bash scripts/check-package.sh build

# A Debug build is larger than the release's voice offset and picks its own.
echo "== Debug build of the programs"
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DREZU_BUILD_TESTS=OFF >/dev/null
cmake --build build-debug -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target rezu-tool
build-debug/rezu-tool bundle examples/hello.rec -o build-debug/hello
REZU_SPEAKER=none build-debug/hello 20 </dev/null

# A sanitizer build is too large for the voice offset of the real program;
# it picks an offset of its own.
echo "== sanitizer build (address, undefined)"
bash scripts/build.sh build-sanitize -DREZU_SANITIZE=ON -DREZU_BUILD_TESTS=ON
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure --no-tests=error -j "$jobs")
