#!/usr/bin/env bash
# Builds the Debian package in a build folder and tries it: its metadata,
# lintian, the programs unpacked into a temporary root, and (as root) a real
# install and purge through apt-get.   scripts/check-package.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
version=$(sed -n 's/^project(rezu VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb="$build/rezu_${version}_${arch}.deb"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

rm -f "$build"/rezu_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack made no $deb"

# Metadata: name, version, and the libraries' packages as dependencies.
[ "$(dpkg-deb -f "$deb" Package)" = rezu ] || fail "package name is not rezu"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libsdl2-2.0-0 libsndfile1 libsoxr0; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
echo "check-package: $(basename "$deb"): Depends: $depends"

# Debian's own checks, every tag shown: an error or a warning fails. The tags
# that do not apply are overridden in the package, each with its reason.
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-test-deps.sh installs it)"
root_ok=()
[ "$(id -u)" -eq 0 ] && root_ok=(--allow-root)
lintian "${root_ok[@]}" --pedantic --display-info --show-overrides --tag-display-limit 0 \
  --fail-on error,warning "$deb" || fail "lintian found errors or warnings (above)"
echo "check-package: lintian: no error or warning"

# The programs as unpacked, used from a temporary root.
# $1: prefix, $2: folder for outputs.
try_installed() {
  local p=$1 out=$2
  [ "$(stat -c %s "$p/lib/rezu/REZU.EXE")" = "$(stat -c %s "$build/REZU.EXE")" ] || fail "REZU.EXE changed length"
  cmp -s "$p/lib/rezu/REZU.EXE" "$build/REZU.EXE" || fail "REZU.EXE differs from the built one"
  "$p/bin/rezu-tool" info "$p/share/rezu/examples/hello.rec" | grep -q "^sample rate: *9973 " || fail "info on the example"
  "$p/bin/rezu-tool" bundle "$p/share/rezu/examples/hello.rec" -o "$out/hello" || fail "bundle without --run-module"
  [ "$(stat -c %s "$out/hello")" = $(($(stat -c %s "$build/REZU.EXE") + $(stat -c %s "$top/examples/hello.rec"))) ] ||
    fail "the bundled program has the wrong length"
  local played
  if "$p/bin/rezu-tool" play --help >/dev/null 2>&1; then
    played=("$p/bin/rezu-tool" play "$p/share/rezu/examples/hello.rec" --ratio 20)
  else
    played=("$p/lib/rezu/REZU.EXE" "$p/share/rezu/examples/hello.rec" 20 1 0 REZU-HOSTED)
  fi
  REZU_SPEAKER="trace:$out/hello.trace" "${played[@]}" </dev/null || fail "playing the example"
  [ "$(grep -c ' W ' "$out/hello.trace")" -gt 45112 ] || fail "the example's trace is short"
  for page in rezu-tool rezu; do
    MANWIDTH=80 man -l "$p/share/man/man1/$page.1.gz" 2>&1 >/dev/null | grep . && fail "man -l $page warns"
    MANWIDTH=80 man -l "$p/share/man/man1/$page.1.gz" | grep -q '^NAME' || fail "man -l $page"
  done
  return 0
}
mkdir "$tmp/root" "$tmp/out"
dpkg-deb -x "$deb" "$tmp/root"
try_installed "$tmp/root/usr" "$tmp/out"
echo "check-package: unpacked and used from a temporary root"

# A real install only as root, one run at a time, and never over a rezu that
# the machine already has.
if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: not root: apt-get install left out"
  exit 0
fi
exec 9>/var/lock/rezu-check-package.lock
flock 9
if dpkg-query -W -f='${Status}' rezu 2>/dev/null | grep -q "ok installed"; then
  echo "check-package: rezu is installed on this machine already: apt-get install left out"
  exit 0
fi
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=300)
trap '"${apt[@]}" purge rezu >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
"${apt[@]}" install "$deb" >/dev/null
mkdir "$tmp/out2"
try_installed /usr "$tmp/out2"
[ "$(command -v rezu-tool)" = /usr/bin/rezu-tool ] || fail "rezu-tool is not on PATH"
if [ -e /usr/share/man/man1/rezu-tool.1.gz ]; then
  MANWIDTH=80 man rezu-tool | grep -q '^REZU-TOOL(1)' || fail "man rezu-tool"
else
  echo "check-package: dpkg leaves manual pages out on this machine: man rezu-tool not tried"
fi
"${apt[@]}" purge rezu >/dev/null
[ ! -e /usr/lib/rezu/REZU.EXE ] || fail "purge left /usr/lib/rezu/REZU.EXE"
echo "check-package: installed with apt-get, used, purged"
