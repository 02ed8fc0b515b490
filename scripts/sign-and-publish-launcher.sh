#!/usr/bin/env bash
# Signs a launcher installer with minisign and publishes it, with its
# signature, to a local deployment's data folder.
#
#   scripts/sign-and-publish-launcher.sh --data DIR --version V [--notes TEXT]
#       [--secret-key FILE] [--deployment BINARY] INSTALLER
#
# The secret key defaults to the development key of make-dev-update-key.sh
# (made when missing); the deployment binary to build/deploy/ashen-vigil-deployment,
# then ashen-vigil-deployment on PATH. The signature is written next to the
# installer as INSTALLER.minisig. The installer must already carry its
# Authenticode signatures (scripts/build-installer.sh with a key): minisign
# signs its final bytes, and any later change to the file would break the
# self-update's verification.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() {
  echo "usage: $0 --data DIR --version V [--notes TEXT] [--secret-key FILE] [--deployment BINARY] INSTALLER" >&2
  exit 2
}

data="" version="" notes="" secret="" deployment="" installer=""
while (($#)); do
  case "$1" in
    --data) data="${2:-}"; shift 2 ;;
    --version) version="${2:-}"; shift 2 ;;
    --notes) notes="${2:-}"; shift 2 ;;
    --secret-key) secret="${2:-}"; shift 2 ;;
    --deployment) deployment="${2:-}"; shift 2 ;;
    -*) usage ;;
    *) [ -z "$installer" ] || usage; installer="$1"; shift ;;
  esac
done
[ -n "$data" ] && [ -n "$version" ] && [ -n "$installer" ] || usage
[ -f "$installer" ] || { echo "no such installer: $installer" >&2; exit 1; }

if [ -z "$secret" ]; then
  "$root/scripts/make-dev-update-key.sh" >/dev/null
  secret="${AV_UPDATE_KEY_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ashen-vigil/update-key}/update.key"
fi
if [ -z "$deployment" ]; then
  if [ -x "$root/build/deploy/ashen-vigil-deployment" ]; then
    deployment="$root/build/deploy/ashen-vigil-deployment"
  else
    deployment="$(command -v ashen-vigil-deployment || true)"
  fi
fi
[ -n "$deployment" ] || { echo "ashen-vigil-deployment not found: pass --deployment" >&2; exit 1; }

signature="$installer.minisig"
minisign -S -s "$secret" -m "$installer" -x "$signature" \
  -t "ashen-vigil-launcher $version $(basename "$installer")"

args=(publish-launcher --data "$data" --version "$version" --signature "$signature")
[ -z "$notes" ] || args+=(--notes "$notes")
"$deployment" "${args[@]}" "$installer"
