#!/usr/bin/env bash
# Installs what is needed, builds, and plays the bundled example as a
# self-playing program through the default audio device. The sound is also
# recorded to build/hello.wav, for machines without a device.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
bash scripts/build.sh build
build/rezu-tool bundle examples/hello.rec -o build/hello
echo "Playing examples/hello.rec (press a key to stop)..."
REZU_SPEAKER="${REZU_SPEAKER:-audio,wav:build/hello.wav}" ./build/hello "$@"
case "${REZU_SPEAKER:-wav:build/hello.wav}" in
  *wav:build/hello.wav*) echo "The sound is also in $top/build/hello.wav" ;;
esac
