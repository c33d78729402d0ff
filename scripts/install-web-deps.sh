#!/usr/bin/env bash
# The browser tests' driver and audits: puppeteer-core and lighthouse from npm
# into tests/web/node_modules, at the versions in its package-lock.json. They
# drive Debian's Chromium and download no browser. Needs npm (Debian's nodejs or npm package).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top/tests/web"
if [ -f node_modules/puppeteer-core/package.json ] && [ -f node_modules/lighthouse/package.json ]; then exit 0; fi
if ! command -v npm >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  # Waits for another package manager's lock, as install-deps.sh does.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 install -y npm
fi
echo "install-web-deps: npm ci (puppeteer-core, lighthouse)"
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts
