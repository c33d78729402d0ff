#!/usr/bin/env bash
# The benchmarks' extra tools: speech synthesis and recognition, sox.
set -euo pipefail
exec bash "$(dirname "$0")/install-test-deps.sh" flite sox libsox-fmt-all pocketsphinx pocketsphinx-en-us python3-pocketsphinx espeak-ng
