#!/usr/bin/env bash
# Prints a folder holding cpp-httplib's single-header form (httplib.h) for the
# Windows build's tests, fetched once into the Windows libraries' cache.
#
# Debian's libcpp-httplib-dev ships the header split from its implementation,
# which lives in a Linux shared library; the Windows test programs need the
# whole header. It is taken from the source package of the very version the
# machine has installed (Debian's patches applied), through the deb-src index
# that scripts/build-windows-deps.sh keeps: run that first.
set -euo pipefail

cache="${AV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ashen-vigil/windows-deps}"
version="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
dest="$cache/cpp-httplib-$version"
if [[ -f "$dest/httplib.h" ]]; then
  echo "$dest"
  exit 0
fi

apt_state="$cache/apt"
if [[ ! -f "$apt_state/sources.list" ]]; then
  echo "windows-test-httplib: no deb-src index in $apt_state: run scripts/build-windows-deps.sh first" >&2
  exit 1
fi
source "$(dirname "${BASH_SOURCE[0]}")/source-apt.sh"

work="$(mktemp -d "$cache/cpp-httplib-work.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
(cd "$work" && apt-get "${apt_options[@]}" source -qq "cpp-httplib=$version" >"$work/fetch.log" 2>&1) || {
  cat "$work/fetch.log" >&2
  exit 1
}
header="$(find "$work" -mindepth 2 -maxdepth 2 -name httplib.h -path '*/cpp-httplib-*' | head -n 1)"
[[ -n "$header" ]] || { echo "windows-test-httplib: no httplib.h in the source package" >&2; exit 1; }
mkdir -p "$dest.new"
cp "$header" "$dest.new/httplib.h"
rm -rf -- "$dest"
mv -T "$dest.new" "$dest"
echo "$dest"
