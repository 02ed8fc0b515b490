#!/usr/bin/env bash
# Installs every build, test and run dependency from Debian packages (and
# playwright-core from npm for the page tests). Safe to run again: it does
# nothing when everything is already present. The Windows build needs the
# MinGW-w64 POSIX-threads compiler, Wine to run its programs, NSIS for the
# installer, and the autotools and dpkg-dev to build its libraries from
# Debian's source packages (scripts/build-windows-deps.sh).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl clang-format ccache
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libarchive-dev libarchive-tools zlib1g-dev
  libsodium-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev sqlite3
  libcpp-httplib-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick zip unzip minisign
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-tools
  g++-mingw-w64-x86-64-posix wine wine64 nsis osslsigncode
  autoconf automake libtool dpkg-dev xz-utils icoutils python3
  chromium nodejs time procps psmisc
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
)

# Debian's nodejs comes without npm; other node builds bring their own.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Page tests drive the system Chromium through playwright-core.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for dir in "$root/tests/page" "$root/tests/page-layout"; do
  if [ -f "$dir/package.json" ] && [ ! -d "$dir/node_modules/playwright-core" ]; then
    (cd "$dir" && npm install --silent --no-audit --no-fund >/dev/null)
  fi
done
