# Shared by the checks that run Windows programs under Wine
# (check-installer.sh, check-windows-self-update.sh): sourced, not run.
# Needs $wine_run (scripts/wine-run.sh) and counts failed checks in $failures.

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then
    echo "ok $what"
  else
    echo "FAILED $what"
    failures=$((failures + 1))
  fi
}
# Polls COMMAND until it succeeds, for at most SECONDS.
wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
equals() { [[ "$1" == "$2" ]] || { echo "\"$1\" is not \"$2\"" >&2; return 1; }; }

# The launcher's uninstall key, and its value NAME (or nothing).
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vormek.ashenvigil.launcher'
reg_value() {
  "$wine_run" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^[[:space:]]*$1[[:space:]]\\{1,\\}REG_[A-Z_]*[[:space:]]\\{1,\\}//p"
}

# A throw-away Authenticode key in DIR: a root certificate (root.pem) that
# signed a code-signing certificate, packed with its key in signing.p12
# (password in password.txt), and another root (other-root.pem) that signed
# nothing. Exports the AV_AUTHENTICODE_* variables of
# scripts/sign-authenticode.sh, so that installers built afterwards are signed.
make_signing_key() {  # make_signing_key DIR
  local dir="$1"
  mkdir -p "$dir"
  local name
  for name in root other-root; do
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -out "$dir/$name.pem" -days 2 \
      -subj "/CN=Throw-away $name" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  done
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/signing.key" -out "$dir/signing.csr" \
    -subj "/CN=Vormek (throw-away)/O=Vormek" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$dir/signing.ext"
  openssl x509 -req -in "$dir/signing.csr" -CA "$dir/root.pem" -CAkey "$dir/root.key" -CAcreateserial \
    -out "$dir/signing.pem" -days 2 -extfile "$dir/signing.ext" 2>/dev/null
  # A password with a blank and an accent: it must reach osslsigncode whole.
  printf 'mot de passe à jeter\n' >"$dir/password.txt"
  openssl pkcs12 -export -inkey "$dir/signing.key" -in "$dir/signing.pem" -certfile "$dir/root.pem" \
    -out "$dir/signing.p12" -passout "file:$dir/password.txt"
  export AV_AUTHENTICODE_PKCS12="$dir/signing.p12" AV_AUTHENTICODE_PASSWORD_FILE="$dir/password.txt"
}
# FILE carries an Authenticode signature that verifies up to the root ROOT.
signed_by() {  # signed_by ROOT FILE
  osslsigncode verify -CAfile "$1" -in "$2" >"${TMPDIR:-/tmp}/av-verify.$$.txt" 2>&1 ||
    { tail -n 3 "${TMPDIR:-/tmp}/av-verify.$$.txt" >&2; rm -f "${TMPDIR:-/tmp}/av-verify.$$.txt"; return 1; }
  rm -f "${TMPDIR:-/tmp}/av-verify.$$.txt"
}
