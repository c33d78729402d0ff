#!/usr/bin/env bash
# Installs the Debian 12 packages that building and playing need, and any
# named on the command line. Run as root (as CI does), or as a user who may
# use sudo. scripts/install-test-deps.sh adds what the tests need.
set -euo pipefail

packages=(
  build-essential cmake pkg-config   # compiler and build; pkg-config finds the libraries
  libsdl2-dev                        # the audio device
  libsndfile1-dev                    # WAV files, and sound files for the tool
  libsoxr-dev                        # resampling in the tool's encoder
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo=sudo
  fi
  echo "install-deps: installing ${missing[*]}"
  # Another package manager at work (unattended upgrades, a second install)
  # holds the lock a while: wait for it, up to 10 minutes, rather than fail.
  # env: sudo would drop DEBIAN_FRONTEND.
  apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
  # update's own lock, of the package lists, has no timeout: it is tried
  # again every 5 s while another holds it (its messages in English, to be
  # told apart).
  errors=$(mktemp)
  trap 'rm -f "$errors"' EXIT
  for ((waited = 0; ; waited += 5)); do
    if $sudo env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -q update 2>"$errors"; then
      cat "$errors" >&2
      break
    fi
    if ! grep -q "Could not get lock" "$errors" || [ "$waited" -ge 600 ]; then
      cat "$errors" >&2
      exit 1
    fi
    [ "$waited" -gt 0 ] || echo "install-deps: another package manager holds the lock: waiting for it (up to 10 minutes)"
    sleep 5
  done
  "${apt[@]}" install -y "${missing[@]}"
fi
