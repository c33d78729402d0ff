#!/usr/bin/env bash
# Installs what building and playing need, builds the run module alone (no
# tool, no tests), and plays the bundled example as a self-playing program
# through the default audio device. Unless REZU_SPEAKER says otherwise, the sound is
# also recorded to build/hello.wav, for machines without a device.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
# A new folder without tests, which need more packages; a folder configured
# already (by scripts/test.sh, say) keeps its settings and its tests.
settings=(-DCMAKE_BUILD_TYPE=Release)
[ -f build/CMakeCache.txt ] || settings+=(-DREZU_BUILD_TESTS=OFF)
cmake -S . -B build "${settings[@]}" >/dev/null
cmake --build build -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target rezu
# What rezu-tool bundle does, without building the tool.
cat build/REZU.EXE examples/hello.rec >build/hello
chmod 755 build/hello
if [ -z "${REZU_SPEAKER:-}" ]; then
  echo "Playing examples/hello.rec, also recorded to build/hello.wav (press a key to stop)..."
  export REZU_SPEAKER=audio,wav:build/hello.wav
else
  echo "Playing examples/hello.rec (press a key to stop)..."
fi
exec ./build/hello "$@"
