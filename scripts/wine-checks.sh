# Shared by the checks that run Windows programs under Wine
# (check-installer.sh, check-windows-self-update.sh, installer-screenshots.sh):
# sourced, not run. Needs $wine_run (scripts/wine-run.sh), and $probe_exe
# (av-window-probe.exe) for the window functions; counts failed checks in
# $failures.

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

# The windows of a program, read and pressed through av-window-probe as a
# player reads and presses them.
probe() { "$wine_run" "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
shows() {  # shows TITLE LINE...: a window of TITLE shows each LINE (as av-window-probe lists it)
  local title="$1" listing line
  shift
  listing="$(probe list "$title")"
  for line in "$@"; do grep -qxF -- "$line" <<<"$listing" || return 1; done
}
shown() { wait_for 60 shows "$@"; }  # the same, once the window has got there
press_once() { probe click "$1" "$2" >/dev/null; }
press() {  # press TITLE BUTTON: a failure is counted, and the case goes on
  wait_for 30 press_once "$1" "$2" || check "the button \"$2\" is there to press" false
}
started=""
start() { "$@" >/dev/null 2>&1 & started=$!; }  # start COMMAND...: in the background
ended_with() {  # ended_with STATUS: the program started last ended with STATUS
  local status=0
  wait "$started" || status=$?
  equals "$status" "$1"
}

# An RFC 3161 timestamp server on a free local port, answering with
# `openssl ts -reply` and a timestamping certificate of the root that
# make_signing_key made in KEY_DIR; its address is then in
# $timestamp_server_url. stop_timestamp_server ends it.
timestamp_server_pid="" timestamp_server_url=""
start_timestamp_server() {  # start_timestamp_server KEY_DIR DIR
  local key="$1" dir="$2"
  mkdir -p "$dir"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' \
    >"$dir/tsa.ext"
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/tsa.key" -out "$dir/tsa.csr" \
    -subj "/CN=Throw-away timestamps" 2>/dev/null
  openssl x509 -req -in "$dir/tsa.csr" -CA "$key/root.pem" -CAkey "$key/root.key" -CAcreateserial \
    -out "$dir/tsa.pem" -days 2 -extfile "$dir/tsa.ext" 2>/dev/null
  echo 01 >"$dir/serial"
  cat >"$dir/tsa.cnf" <<CONFIG
[ tsa ]
default_tsa = throwaway
[ throwaway ]
serial = $dir/serial
crypto_device = builtin
signer_cert = $dir/tsa.pem
certs = $key/root.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CONFIG
  python3 - "$dir" >"$dir/server.log" 2>&1 <<'PY' &
import http.server, os, subprocess, sys, tempfile

folder = sys.argv[1]


class Timestamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "query"), "wb") as f:
                f.write(query)
            subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                            "-queryfile", os.path.join(tmp, "query"), "-out", os.path.join(tmp, "reply")],
                           check=True, capture_output=True)
            with open(os.path.join(tmp, "reply"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Timestamps)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
PY
  timestamp_server_pid=$!
  wait_for 30 test -s "$dir/port" || { cat "$dir/server.log" >&2; return 1; }
  timestamp_server_url="http://127.0.0.1:$(cat "$dir/port")"
}
stop_timestamp_server() {
  if [[ -n "$timestamp_server_pid" ]]; then
    kill "$timestamp_server_pid" 2>/dev/null || true
    wait "$timestamp_server_pid" 2>/dev/null || true
    timestamp_server_pid=""
  fi
}
# FILE's signature carries a timestamp that verifies up to the root ROOT.
timestamped_by() {  # timestamped_by ROOT FILE
  osslsigncode verify -CAfile "$1" -TSA-CAfile "$1" -in "$2" 2>&1 |
    grep -qx "Timestamp Server Signature verification: ok"
}
