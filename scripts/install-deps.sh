#!/usr/bin/env bash
# Installs the Debian 12 packages that building, playing and testing need.
# Run as root (as CI does), or as a user who may use sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config   # compiler and build
  libgtest-dev                       # unit tests
  libsdl2-dev                        # the audio device
  libsndfile1-dev                    # WAV files, and sound files for the tool
  libsoxr-dev                        # resampling in the tool's encoder
  python3 python3-numpy              # black-box tests and measurements
  nasm dosbox xvfb xdotool           # the MS-DOS build and its emulated PC
  clang libclang-rt-14-dev           # fuzz targets
  espeak-ng sox                      # the tool's pipe test: speech in, sound statistics out
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo=sudo
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
