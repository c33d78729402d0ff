#!/usr/bin/env bash
# The browser tests' driver: puppeteer-core from npm into tests/web/node_modules,
# at the versions in its package-lock.json. It drives Debian's Chromium and
# downloads no browser. Needs npm (Debian's nodejs or npm package).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top/tests/web"
if [ -f node_modules/puppeteer-core/package.json ]; then exit 0; fi
if ! command -v npm >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q npm
fi
echo "install-web-deps: npm ci (puppeteer-core)"
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts
