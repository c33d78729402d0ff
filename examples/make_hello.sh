#!/usr/bin/env bash
# Makes examples/hello.rec: speech from flite (Debian package flite), encoded
# by rezu-tool at 9973 samples a second.
#   bash examples/make_hello.sh [path/to/rezu-tool]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../build/rezu-tool}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
flite -voice kal16 -t "Hello. I am speaking through the PC speaker, one bit at a time." -o "$tmp/hello.wav"
# The method and effort are named so that the record stays the same if the
# default moves.
"$tool" encode "$tmp/hello.wav" -o "$here/hello.rec" --rate 9973.6 --method mel --effort 2
