#!/usr/bin/env bash
# What building and playing need, what the tests add, and any packages named
# on the command line.
set -euo pipefail

packages=(
  libgtest-dev                       # unit tests
  python3 python3-numpy              # black-box tests and measurements
  nasm dosbox xvfb xdotool           # the MS-DOS build and its emulated PC
  clang libclang-rt-14-dev           # fuzz targets
  file                               # CPack reads the Debian package's dependencies with it
  lintian                            # Debian's checks of the package
  man-db                             # the manual pages are opened in a test
  espeak-ng sox                      # the tool's pipe test: speech in, sound statistics out
  emscripten chromium nodejs         # the page: WebAssembly build and its browser tests
  flite pocketsphinx-en-us python3-pocketsphinx  # the benchmarks' short runs: speech, and a recogniser
  "$@"
)
bash "$(dirname "$0")/install-deps.sh" "${packages[@]}"
bash "$(dirname "$0")/install-web-deps.sh"
