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
