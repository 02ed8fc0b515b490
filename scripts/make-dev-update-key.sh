#!/usr/bin/env bash
# Makes a development minisign key pair for launcher self-updates on this
# machine (never in the repository) and prints the public key as the base64
# text the launcher is built with:
#
#   cmake -B build -DLAUNCHER_UPDATE_PUBKEY="$(scripts/make-dev-update-key.sh)"
#
# The key pair lives in $AV_UPDATE_KEY_DIR (default: ~/.cache/ashen-vigil/update-key).
# An existing pair is kept; -f replaces it. The secret key is unencrypted: it
# signs development installers only.
set -euo pipefail

force=0
if [ "${1:-}" = "-f" ]; then force=1; fi

dir="${AV_UPDATE_KEY_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ashen-vigil/update-key}"
pub="$dir/update.pub"
sec="$dir/update.key"

if [ "$force" -eq 1 ] || [ ! -f "$pub" ] || [ ! -f "$sec" ]; then
  mkdir -p "$dir"
  chmod 700 "$dir"
  rm -f "$pub" "$sec"
  (umask 077 && minisign -G -W -p "$pub" -s "$sec" </dev/null >/dev/null)
fi

base64 -w0 "$pub"
echo
