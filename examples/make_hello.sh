#!/usr/bin/env bash
# Makes examples/hello.rec: speech from flite (Debian package flite), encoded
# at 9973 samples a second by mel, a method the tool no longer offers: the
# bench's encode, which takes rezu-tool encode's options, still makes it.
#   bash examples/make_hello.sh [path/to/superseded_encode]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../build/bench/superseded_encode}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
flite -voice kal16 -t "Hello. I am speaking through the PC speaker, one bit at a time." -o "$tmp/hello.wav"
# The method and effort are named so that the record stays the same if the
# default moves.
"$tool" "$tmp/hello.wav" -o "$here/hello.rec" --rate 9973.6 --method mel --effort 2
