#!/usr/bin/env bash
# Configures and builds into a folder: scripts/build.sh DIR [cmake options...]
# CMAKE_BUILD_PARALLEL_LEVEL limits the jobs (default: every processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
