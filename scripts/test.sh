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

# Every part is built and tried: the parts that need a tool of their own are
# asked for (ON), so a missing tool stops the configure, and a test that
# would skip for a missing tool fails instead.
export REZU_REQUIRE_ALL=1
# $1: build folder; then the test labels that must be in it.
need_tests() {
  local dir=$1 label listed
  shift
  for label in "$@"; do
    listed=$(cd "$dir" && ctest -N -L "^$label\$")
    [[ $listed == *$'\nTotal Tests: '[1-9]* ]] ||
      { echo "test.sh: $dir has no $label tests: that part was left out of the build" >&2; exit 1; }
  done
}

echo "== release build"
# Tests, the page and the DOS build on explicitly: scripts/play.sh may have
# configured the same folder without tests, before emscripten or nasm was in.
bash scripts/build.sh build -DREZU_BUILD_TESTS=ON -DREZU_WEB=ON -DREZU_DOS=ON
need_tests build web dos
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
# The page is tried once, in the release build.
bash scripts/build.sh build-sanitize -DREZU_SANITIZE=ON -DREZU_BUILD_TESTS=ON -DREZU_WEB=OFF -DREZU_DOS=ON
need_tests build-sanitize dos
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure --no-tests=error -j "$jobs")
