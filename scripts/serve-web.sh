#!/usr/bin/env bash
# Builds the page into build/web and serves it on http://127.0.0.1:8000/
# (any static file server does; this one is Python's).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh emscripten nodejs python3
# The page asked for: ON overrides a folder configured before emscripten was in;
# a new folder without tests, which need more packages (as scripts/play.sh).
settings=(-DCMAKE_BUILD_TYPE=Release -DREZU_WEB=ON)
[ -f build/CMakeCache.txt ] || settings+=(-DREZU_BUILD_TESTS=OFF)
cmake -S . -B build "${settings[@]}" >/dev/null
cmake --build build -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target web
echo "serving build/web on http://127.0.0.1:${PORT:-8000}/ (Ctrl-C ends it)"
exec python3 -m http.server "${PORT:-8000}" --bind 127.0.0.1 --directory build/web
