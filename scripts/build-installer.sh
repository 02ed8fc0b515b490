#!/usr/bin/env bash
# Builds the Windows installer of the launcher with NSIS (installer/ashen-vigil-launcher.nsi).
#
#   scripts/build-installer.sh [--with-driver] [--about-url URL] [--help-url URL] EXE_DIR VERSION OUTPUT
#
# EXE_DIR   folder of the Windows build holding ashen-vigil-launcher.exe (and
#           ashen-vigil-invoke.exe with --with-driver)
# VERSION   the launcher's version, MAJOR.MINOR.PATCH with an optional
#           pre-release or build suffix (the installer's numeric version
#           block takes MAJOR.MINOR.PATCH.0)
# OUTPUT    the installer to write, for example
#           build-windows/ashen-vigil-launcher_0.0.4_x64-setup.exe
# --with-driver   also install the command-line driver ashen-vigil-invoke.exe
#                 (the checks' installers; the players' installer leaves it out)
# --about-url, --help-url   the uninstall entry's URLInfoAbout and HelpLink
#                 (none by default)
#
# Authenticode: when AV_AUTHENTICODE_PKCS12 or AV_AUTHENTICODE_PKCS11_MODULE
# is set (see scripts/sign-authenticode.sh), the programs are signed before
# they are packed, then the uninstaller before it is packed, then the
# installer itself. A minisign signature, when the installer is published,
# is made last, over these final bytes (scripts/sign-and-publish-launcher.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() {
  echo "usage: scripts/build-installer.sh [--with-driver] [--about-url URL] [--help-url URL] EXE_DIR VERSION OUTPUT" >&2
  exit 2
}
with_driver=0 about_url="" help_url=""
while (($#)) && [[ "$1" == --* ]]; do
  case "$1" in
    --with-driver) with_driver=1; shift ;;
    --about-url) about_url="${2:-}"; shift 2 || usage ;;
    --help-url) help_url="${2:-}"; shift 2 || usage ;;
    *) usage ;;
  esac
done
(($# == 3)) || usage
exe_dir="$(cd "$1" && pwd)"
version="$2"
output="$3"

programs=(ashen-vigil-launcher.exe)
if ((with_driver)); then programs+=(ashen-vigil-invoke.exe); fi
for exe in "${programs[@]}"; do
  [[ -f "$exe_dir/$exe" ]] || {
    echo "build-installer: $exe_dir/$exe is missing" >&2
    exit 1
  }
done
if [[ ! "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)([-+].*)?$ ]]; then
  echo "build-installer: \"$version\" is not a version MAJOR.MINOR.PATCH" >&2
  exit 1
fi
quad="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}.0"

mkdir -p "$(dirname "$output")"
output="$(cd "$(dirname "$output")" && pwd)/$(basename "$output")"
defines=(-DVERSION="$version" -DVERSION_QUAD="$quad" -DOUTFILE="$output")
((with_driver)) && defines+=(-DWITH_DRIVER)
[[ -z "$about_url" ]] || defines+=(-DABOUT_URL="$about_url")
[[ -z "$help_url" ]] || defines+=(-DHELP_URL="$help_url")

input="$exe_dir"
if [[ -n "${AV_AUTHENTICODE_PKCS12:-}${AV_AUTHENTICODE_PKCS11_MODULE:-}" ]]; then
  # The build's own programs stay as they are: signed copies are packed.
  input="$(mktemp -d "${TMPDIR:-/tmp}/av-installer-input.XXXXXX")"
  trap 'rm -rf -- "$input"' EXIT
  for exe in "${programs[@]}"; do cp "$exe_dir/$exe" "$input/"; done
  (cd "$input" && bash "$root/scripts/sign-authenticode.sh" "${programs[@]}")
  defines+=(-DSIGN_SCRIPT="$root/scripts/sign-authenticode.sh")
fi
makensis -V2 -WX -NOCD "${defines[@]}" -DINPUT_DIR="$input" "$root/installer/ashen-vigil-launcher.nsi" >&2
echo "$output"
