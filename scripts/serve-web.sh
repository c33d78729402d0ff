#!/usr/bin/env bash
# Builds the page into build/web and serves it on http://127.0.0.1:8000/
# (any static file server does; this one is Python's).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
bash scripts/build.sh build
echo "serving build/web on http://127.0.0.1:${PORT:-8000}/ (Ctrl-C ends it)"
exec python3 -m http.server "${PORT:-8000}" --bind 127.0.0.1 --directory build/web
