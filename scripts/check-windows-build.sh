#!/usr/bin/env bash
# Compiles the Windows source files with the MinGW-w64 cross compiler so
# that a Linux machine (and CI) catches their errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++}"
files=("$@")
if ((${#files[@]} == 0)); then
  # The Windows files, and the shared ones with a Windows branch of their own.
  mapfile -t files < <(cd "$root" && { find src -name '*_win32.cpp'; grep -rl --include='*.cpp' '^#if.*_WIN32' src; } | sort -u)
fi
status=0
for f in "${files[@]}"; do
  echo "mingw: $f"
  "$cxx" -std=c++2b -Wall -Wextra -Werror -fsyntax-only -I"$root/src" "$root/$f" || status=1
done
exit $status
