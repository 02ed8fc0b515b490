#!/usr/bin/env bash
# Signs Windows programs in place with an Authenticode signature (SHA-256),
# with osslsigncode, for the publisher's certificate:
#
#   scripts/sign-authenticode.sh FILE.exe...
#
# The key is named by the environment (so that build-installer.sh and the
# installer build's finalising steps pass it on unchanged):
#   AV_AUTHENTICODE_PKCS12         a PKCS#12 file holding the key and its certificate chain
#   AV_AUTHENTICODE_PASSWORD_FILE  the file whose first line is that file's password
#                                  (none: the PKCS#12 file has no password)
# or, for a key that never leaves a hardware token or a cloud HSM:
#   AV_AUTHENTICODE_PKCS11_MODULE  the token's PKCS#11 library
#   AV_AUTHENTICODE_PKCS11_KEY     the key's PKCS#11 URI ("pkcs11:token=...;object=...")
#   AV_AUTHENTICODE_CERTS          the certificate chain, PEM or DER
#   AV_AUTHENTICODE_PASSWORD_FILE  the token's PIN, when it asks for one
# and in both cases:
#   AV_AUTHENTICODE_TIMESTAMP      an RFC 3161 timestamp server's address: the
#                                  signature then stays valid after the
#                                  certificate expires (none: no timestamp)
#   AV_AUTHENTICODE_DESCRIPTION    the description shown by Windows (default
#                                  "Ashen Vigil Launcher")
set -euo pipefail
if (($# == 0)); then
  echo "usage: scripts/sign-authenticode.sh FILE.exe..." >&2
  exit 2
fi

key=()
if [[ -n "${AV_AUTHENTICODE_PKCS12:-}" ]]; then
  key=(-pkcs12 "$AV_AUTHENTICODE_PKCS12")
elif [[ -n "${AV_AUTHENTICODE_PKCS11_MODULE:-}" ]]; then
  [[ -n "${AV_AUTHENTICODE_PKCS11_KEY:-}" && -n "${AV_AUTHENTICODE_CERTS:-}" ]] || {
    echo "sign-authenticode: a PKCS#11 key needs AV_AUTHENTICODE_PKCS11_KEY and AV_AUTHENTICODE_CERTS" >&2
    exit 2
  }
  key=(-pkcs11module "$AV_AUTHENTICODE_PKCS11_MODULE" -key "$AV_AUTHENTICODE_PKCS11_KEY"
    -certs "$AV_AUTHENTICODE_CERTS")
else
  echo "sign-authenticode: set AV_AUTHENTICODE_PKCS12 or AV_AUTHENTICODE_PKCS11_MODULE" >&2
  exit 2
fi
# The password is read from its file by osslsigncode itself: it never appears
# on a command line.
if [[ -n "${AV_AUTHENTICODE_PASSWORD_FILE:-}" ]]; then key+=(-readpass "$AV_AUTHENTICODE_PASSWORD_FILE"); fi
timestamp=()
if [[ -n "${AV_AUTHENTICODE_TIMESTAMP:-}" ]]; then timestamp=(-ts "$AV_AUTHENTICODE_TIMESTAMP"); fi

for file in "$@"; do
  signed="$file.signing"
  rm -f -- "$signed"
  if ! osslsigncode sign "${key[@]}" -h sha256 -n "${AV_AUTHENTICODE_DESCRIPTION:-Ashen Vigil Launcher}" \
    "${timestamp[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f -- "$signed" "$signed.log"
    echo "sign-authenticode: $file could not be signed" >&2
    exit 1
  fi
  rm -f -- "$signed.log"
  mv -f -- "$signed" "$file"
done
