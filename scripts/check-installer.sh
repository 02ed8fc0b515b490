#!/usr/bin/env bash
# Checks the Windows installer under Wine, in a Wine prefix of its own that
# it removes afterwards. The installers are signed with a throw-away
# Authenticode key made here, as the release signs with the studio's.
#  1. the installers, their uninstaller and the programs they carry are
#     signed (osslsigncode verify against the throw-away root, and not
#     against another root), with an RFC 3161 timestamp when a timestamp
#     server (a local one, with `openssl ts`) is given;
#  2. a silent install (/S) puts the programs and the uninstaller in
#     %LOCALAPPDATA%\Programs\Ashen Vigil Launcher, the Start-menu entry and
#     the uninstall key of the current user, with its install date; no
#     WebView2 runtime there stops neither the silent nor the passive form;
#  3. with that launcher running, a passive update with restart
#     (/P /UPDATE /R /ARGS ...) ends it, replaces the files, records the new
#     version and starts the new launcher in its folder with exactly the
#     arguments after /ARGS; the players' installer then removes the driver;
#  4. a silent uninstall keeps the player's data, /REMOVEDATA removes it;
#     either way the programs, shortcuts, uninstall key and the uninstaller's
#     temporary copy go;
#  5. the pages, read and pressed as a player would (av-window-probe): the
#     WebView2 runtime page with the runtime registered or not, per machine
#     and per user; the finish page's options; the notice over the same or a
#     newer version; status 1 on every cancel; the running-launcher prompt;
#     the uninstaller's question about the player's data, both answers.
#
#   scripts/check-installer.sh EXE_DIR
#
# EXE_DIR holds the Windows build's ashen-vigil-launcher.exe,
# ashen-vigil-invoke.exe and av-window-probe.exe (installer/). The launcher
# must be the placeholder (installer/placeholder.cpp): the restart is checked
# from what it records.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($# != 1)); then
  echo "usage: scripts/check-installer.sh EXE_DIR" >&2
  exit 2
fi
exe_dir="$(cd "$1" && pwd)"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/av-installer-check.XXXXXX")"
export AV_WINEPREFIX="$tmp/wine"
wine_run="$root/scripts/wine-run.sh"
cleanup() {
  stop_timestamp_server
  if [[ -d "$AV_WINEPREFIX" ]]; then "$wine_run" --stop; fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT

# check, wait_for, equals, reg_value, make_signing_key, signed_by,
# start_timestamp_server, timestamped_by, probe, shows, shown, press, start,
# ended_with
source "$root/scripts/wine-checks.sh"

echo "== installers"
# Each version's files carry a mark of their own: bytes appended to an
# executable change the file, not the program (a signature then follows them).
for version in v1 v2 v3; do
  mkdir -p "$tmp/$version"
  for exe in ashen-vigil-launcher.exe ashen-vigil-invoke.exe; do
    [[ "$version/$exe" != v3/ashen-vigil-invoke.exe ]] || continue
    cp "$exe_dir/$exe" "$tmp/$version/$exe"
    printf 'installer check mark %s' "$version" >>"$tmp/$version/$exe"
  done
done
about_url="https://example.org/ashen-vigil"
help_url="https://example.org/ashen-vigil/aide"
# Unsigned, to show that the signature checks tell one from the other.
bash "$root/scripts/build-installer.sh" "$tmp/v1" 0.0.1 "$tmp/unsigned-0.0.1.exe" >/dev/null
make_signing_key "$tmp/key"
bash "$root/scripts/build-installer.sh" --with-driver "$tmp/v1" 0.0.1 "$tmp/setup-0.0.1.exe" >/dev/null
bash "$root/scripts/build-installer.sh" --with-driver --about-url "$about_url" --help-url "$help_url" \
  "$tmp/v2" 0.0.2 "$tmp/setup-0.0.2.exe" >/dev/null
# Pre-releases, for the notices over an installed version.
bash "$root/scripts/build-installer.sh" --with-driver "$tmp/v2" 0.0.2-rc.1 "$tmp/setup-0.0.2-rc.1.exe" >/dev/null
# The players' installer: no driver.
bash "$root/scripts/build-installer.sh" "$tmp/v3" 0.0.3 "$tmp/setup-0.0.3.exe" >/dev/null
# The same, with a timestamp server, as a release is signed.
start_timestamp_server "$tmp/key" "$tmp/timestamps"
AV_AUTHENTICODE_TIMESTAMP="$timestamp_server_url" \
  bash "$root/scripts/build-installer.sh" "$tmp/v3" 0.0.3 "$tmp/timestamped-0.0.3.exe" >/dev/null
stop_timestamp_server

echo "== Authenticode"
for setup in setup-0.0.1 setup-0.0.2 setup-0.0.3; do
  check "$setup.exe is signed by the publisher's key" signed_by "$tmp/key/root.pem" "$tmp/$setup.exe"
  check "$setup.exe does not verify against another root" eval '! signed_by "$tmp/key/other-root.pem" "$tmp/$setup.exe" 2>/dev/null'
done
check "signed with a timestamp server, the installer carries its timestamp" \
  timestamped_by "$tmp/key/root.pem" "$tmp/timestamped-0.0.3.exe"
check "signed without, it carries none" eval '! timestamped_by "$tmp/key/root.pem" "$tmp/setup-0.0.3.exe"'
check "an unsigned installer does not verify" eval '! signed_by "$tmp/key/root.pem" "$tmp/unsigned-0.0.1.exe" 2>/dev/null'
check "the build's own programs are left unsigned (signed copies are packed)" \
  eval '! signed_by "$tmp/key/root.pem" "$tmp/v1/ashen-vigil-launcher.exe" 2>/dev/null'

echo "== installer file"
check "the installer is a 64-bit Windows program" \
  eval 'x86_64-w64-mingw32-objdump -f "$tmp/setup-0.0.2.exe" | grep -q "file format pei-x86-64"'
x86_64-w64-mingw32-windres -i "$tmp/setup-0.0.2.exe" -O res -o "$tmp/setup.res"
check "the installer carries the launcher's icon and its version block" \
  env PYTHONPATH="$root/scripts" python3 - "$tmp/setup.res" "$root/icons/icon.ico" <<'PY'
import struct, sys
from windows_res import read_res

ico = open(sys.argv[2], "rb").read()

resources = {kind: [body for _, body in entries] for kind, entries in read_res(sys.argv[1]).items()}

RT_ICON, RT_VERSION = 3, 16
count = struct.unpack_from("<H", ico, 4)[0]
images = set()
for i in range(count):
    size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
    images.add(ico[offset:offset + size])
failures = []
if set(resources.get(RT_ICON, [])) != images:
    failures.append("the icon images are not those of icons/icon.ico")
versions = resources.get(RT_VERSION, [])
if len(versions) != 1:
    failures.append("no version block")
else:
    body = versions[0]
    fixed = body.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", body, fixed + 8)
    if (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) != (0, 0, 2, 0):
        failures.append("file version is not 0.0.2.0")
    text = body.decode("utf-16-le", errors="replace")
    for key, value in (("ProductName", "Ashen Vigil Launcher"), ("CompanyName", "Vormek"),
                       ("ProductVersion", "0.0.2"), ("FileVersion", "0.0.2")):
        if f"{key}\0{value}\0" not in text.replace("\0\0", "\0"):
            failures.append(f"{key} is not {value}")
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
PY

# The prefix is made by the first program it runs.
"$wine_run" cmd /c exit 0
temp_dir="$(WINEDEBUG=-all WINEPREFIX="$AV_WINEPREFIX" winepath -u "$("$wine_run" cmd /c echo %TEMP% | tr -d '\r')")"
[[ -d "$temp_dir" ]] || { echo "no temporary folder in the Wine prefix: $temp_dir" >&2; exit 1; }
user_dir="$(find "$AV_WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public -print -quit)"
user="$(basename "$user_dir")"
# Wine links the desktop to the Unix home folder: a folder of the prefix's
# own keeps the desktop shortcuts made here out of it.
if [[ -L "$user_dir/Desktop" ]]; then rm "$user_dir/Desktop" && mkdir "$user_dir/Desktop"; fi
install_dir="$user_dir/AppData/Local/Programs/Ashen Vigil Launcher"
install_dir_windows="C:\\users\\$user\\AppData\\Local\\Programs\\Ashen Vigil Launcher"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ashen Vigil Launcher.lnk"
desktop_shortcut="$user_dir/Desktop/Ashen Vigil Launcher.lnk"
data_dir="$user_dir/AppData/Roaming/Ashen Vigil"
key_exists() { "$wine_run" reg query "$uninstall_key" >/dev/null 2>&1; }
installed_as() {  # installed_as FOLDER: the installed programs are those of FOLDER, signed
  local exe
  for exe in ashen-vigil-launcher.exe ashen-vigil-invoke.exe; do
    if [[ -e "$1/$exe" ]]; then
      grep -qaF "installer check mark $(basename "$1")" "$install_dir/$exe" ||
        { echo "$exe is not that of $1" >&2; return 1; }
      signed_by "$tmp/key/root.pem" "$install_dir/$exe" || return 1
    else
      [[ ! -e "$install_dir/$exe" ]] || { echo "$exe is installed" >&2; return 1; }
    fi
  done
}
status_is() {  # status_is EXPECTED COMMAND...
  local expected="$1" status=0
  shift
  "$@" || status=$?
  [[ "$status" == "$expected" ]] || { echo "exit status $status" >&2; return 1; }
}

echo "== silent install (/S), no WebView2 runtime"
before="$(date +%Y%m%d)"
check "the installer ends with status 0" status_is 0 "$wine_run" "$tmp/setup-0.0.1.exe" /S
check "both programs are installed" installed_as "$tmp/v1"
check "the uninstaller is installed" test -f "$install_dir/uninstall.exe"
check "the Start-menu entry exists" test -f "$shortcut"
check "the uninstall key names the product" equals "$(reg_value DisplayName)" "Ashen Vigil Launcher"
check "the uninstall key names the version" equals "$(reg_value DisplayVersion)" "0.0.1"
check "the uninstall key names the publisher" equals "$(reg_value Publisher)" "Vormek"
check "the uninstall key names the folder" equals "$(reg_value InstallLocation)" "$install_dir_windows"
check "the uninstall key names the uninstaller" \
  equals "$(reg_value UninstallString)" "\"$install_dir_windows\\uninstall.exe\""
check "the uninstaller is signed" signed_by "$tmp/key/root.pem" "$install_dir/uninstall.exe"
check "the uninstall key has the install date (YYYYMMDD)" \
  eval '[[ "$(reg_value InstallDate)" =~ ^[0-9]{8}$ && "$(reg_value InstallDate)" -ge "$before" &&
          "$(reg_value InstallDate)" -le "$(date +%Y%m%d)" ]]'
check "the uninstall key has no about or help link by default" \
  equals "$(reg_value URLInfoAbout)$(reg_value HelpLink)" ""

echo "== passive update with restart (/P /UPDATE /R /ARGS), the launcher running"
# The placeholder records its start, then waits for its message box to be
# closed, so it holds its executable as the running launcher does.
AV_PLACEHOLDER_RECORD="Z:$tmp/running.txt" "$wine_run" "$install_dir_windows\\ashen-vigil-launcher.exe" \
  >/dev/null 2>&1 &
check "the installed launcher runs" wait_for 30 test -s "$tmp/running.txt"
arguments=(--renderer=dx12 "two words" "été 日本" "/S" "")
AV_PLACEHOLDER_RECORD="Z:$tmp/restarted.txt" check "the update ends with status 0" \
  status_is 0 "$wine_run" "$tmp/setup-0.0.2.exe" /P /UPDATE /R /ARGS "${arguments[@]}"
check "the update replaced both programs" installed_as "$tmp/v2"
check "the uninstall key names the new version" equals "$(reg_value DisplayVersion)" "0.0.2"
check "the new launcher was started" wait_for 30 test -s "$tmp/restarted.txt"
expected="exe=$install_dir_windows\\ashen-vigil-launcher.exe"$'\n'"cwd=$install_dir_windows"$'\n'
for arg in "${arguments[@]}"; do expected+="arg=$arg"$'\n'; done
check "the new launcher got its folder and the arguments after /ARGS" \
  equals "$(cat "$tmp/restarted.txt" 2>/dev/null)"$'\n' "$expected"
check "the uninstall key has the about link it was built with" equals "$(reg_value URLInfoAbout)" "$about_url"
check "the uninstall key has the help link it was built with" equals "$(reg_value HelpLink)" "$help_url"

echo "== the players' installer over it (/S /UPDATE), the launcher running"
check "the update ends with status 0" status_is 0 "$wine_run" "$tmp/setup-0.0.3.exe" /S /UPDATE
check "the launcher is replaced and the driver removed" installed_as "$tmp/v3"
check "the uninstall key names 0.0.3" equals "$(reg_value DisplayVersion)" "0.0.3"
check "the about and help links are gone with a build that has none" \
  equals "$(reg_value URLInfoAbout)$(reg_value HelpLink)" ""

# The player's data as the launcher leaves it: the game, the saved sign-in,
# the installed-game record, the webview profile.
make_player_data() {
  mkdir -p "$data_dir/game/bin" "$data_dir/launcher/EBWebView/Default"
  printf 'game' >"$data_dir/game/bin/ashen-vigil.exe"
  printf '[session]\nrefresh_token=r1\n' >"$data_dir/session.ini"
  printf '{}' >"$data_dir/installed.json"
  printf 'cookies' >"$data_dir/launcher/EBWebView/Default/Cookies"
}
player_data_is() {  # player_data_is kept|removed
  case "$1" in
    kept) [[ -f "$data_dir/session.ini" && -f "$data_dir/installed.json" && -f "$data_dir/game/bin/ashen-vigil.exe" &&
      -f "$data_dir/launcher/EBWebView/Default/Cookies" ]] ;;
    removed) [[ ! -e "$data_dir" ]] ;;
  esac || { echo "the player's data is not $1: $(find "$data_dir" 2>/dev/null | head -n 5)" >&2; return 1; }
}
no_uninstaller_copy() { ! find "$temp_dir" -maxdepth 1 -name '~nsu*.tmp' | grep -q .; }
everything_removed() {  # the checks common to every uninstall
  check "the installation folder is removed" wait_for 60 test ! -e "$install_dir"
  check "the uninstall key is removed" wait_for 30 eval '! key_exists'
  check "the Start-menu entry is removed" test ! -e "$shortcut"
  check "the desktop shortcut is removed" test ! -e "$desktop_shortcut"
}
start_launcher() {  # the installed launcher, running until its box is closed or it is ended
  rm -f "$tmp/running.txt"
  AV_PLACEHOLDER_RECORD="Z:$tmp/running.txt" "$wine_run" "$install_dir_windows\\ashen-vigil-launcher.exe" \
    >/dev/null 2>&1 &
  launcher_pid=$!
  wait_for 30 test -s "$tmp/running.txt"
}

# What it is given | what becomes of the player's data
silent_uninstalls=(
  "|kept"
  "/REMOVEDATA|removed"
)
for case in "${silent_uninstalls[@]}"; do
  given="${case%%|*}" data="${case#*|}"
  echo "== silent uninstall /S $given, the launcher running"
  [[ -f "$install_dir/uninstall.exe" ]] || "$wine_run" "$tmp/setup-0.0.1.exe" /S
  make_player_data
  : >"$desktop_shortcut"
  check "the launcher runs" start_launcher
  # The uninstaller copies itself to a temporary folder and goes on from there.
  check "the uninstaller ends with status 0" \
    status_is 0 "$wine_run" "$install_dir_windows\\uninstall.exe" /S ${given:+"$given"}
  everything_removed
  check "the uninstaller's temporary copy is removed" wait_for 90 no_uninstaller_copy
  check "the player's data is $data" player_data_is "$data"
done

echo "== pages"
# The installer's and the uninstaller's windows, read and pressed through
# av-window-probe as a player reads and presses them.
probe_exe="$exe_dir/av-window-probe.exe"
setup_title="Installation d'Ashen Vigil Launcher"
uninstall_title="Désinstallation d'Ashen Vigil Launcher"
# The browser Wine opens an address with: a script that records it.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$tmp/opened.txt" >"$tmp/browser"
chmod +x "$tmp/browser"
"$wine_run" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$tmp/browser" /f >/dev/null
runtime_clients='SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
runtime_state='SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
forget_runtime() {
  local key
  for key in "HKLM\\$runtime_clients" "HKLM\\$runtime_state" "HKCU\\$runtime_clients" "HKCU\\$runtime_state"; do
    "$wine_run" reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
    "$wine_run" reg delete "$key" /f /reg:64 >/dev/null 2>&1 || true
  done
  rm -rf "$AV_WINEPREFIX/drive_c/webview2-runtime"
}
register_runtime() {  # register_runtime HKLM|HKCU VERSION with|without: as the runtime's installer does
  local view=() folder='C:\webview2-runtime\'"$2"
  [[ "$1" == HKLM ]] && view=(/reg:32)
  "$wine_run" reg add "$1\\$runtime_clients" /v pv /d "$2" /f "${view[@]}" >/dev/null
  "$wine_run" reg add "$1\\$runtime_state" /v EBWebView /d "$folder" /f "${view[@]}" >/dev/null
  if [[ "$3" == with ]]; then
    mkdir -p "$AV_WINEPREFIX/drive_c/webview2-runtime/$2/EBWebView/x64"
    : >"$AV_WINEPREFIX/drive_c/webview2-runtime/$2/EBWebView/x64/EmbeddedBrowserWebView.dll"
  fi
}
runtime_page="Static Microsoft Edge WebView2 Runtime"
finish_page="Static Fin de l'installation d'Ashen Vigil Launcher"
run_option="Lancer Ashen Vigil Launcher"
desktop_option="Créer un raccourci sur le Bureau"

# Where the runtime is registered | its version | its library | the runtime
# page is shown | the desktop shortcut is kept ticked
runtime_cases=(
  "none|||shown|ticked"
  "HKLM|120.0.2210.91|with|skipped|unticked"
  "HKCU|120.0.2210.91|with|skipped|ticked"
  "HKCU|0.0.0.0|with|shown|ticked"
  "HKLM|120.0.2210.91|without|shown|ticked"
)
for case in "${runtime_cases[@]}"; do
  IFS='|' read -r where version library page desktop <<<"$case"
  echo "== interactive install, WebView2 runtime: ${where}${version:+ $version} ${library:+$library its library}"
  forget_runtime
  [[ "$where" == none ]] || register_runtime "$where" "$version" "$library"
  rm -f "$desktop_shortcut" "$tmp/opened.txt"
  start "$wine_run" "$tmp/setup-0.0.1.exe"
  if [[ -f "$install_dir/uninstall.exe" ]]; then
    check "reinstalling the same version asks first" shown "$setup_title" \
      'Static Ashen Vigil Launcher 0.0.1 est déjà installé sur cet ordinateur.\n\nLe réinstaller ?'
    press "$setup_title" "&Yes"
  fi
  check "the welcome page" shown "$setup_title" "Static Bienvenue dans l'installation d'Ashen Vigil Launcher"
  press "$setup_title" "&Suivant >"
  check "the folder page" shown "$setup_title" "Static Choisissez le dossier d'installation"
  press "$setup_title" "&Suivant >"
  wait_for 60 eval 'shows "$setup_title" "$runtime_page" || shows "$setup_title" "$finish_page"'
  if [[ "$page" == shown ]]; then
    check "the runtime page is shown" shows "$setup_title" "$runtime_page" \
      "Button [ ] &Ouvrir la page de téléchargement de Microsoft"
    press "$setup_title" "&Ouvrir la page de téléchargement de Microsoft"
    check "its button opens Microsoft's download page" wait_for 30 eval \
      'grep -qxF "https://developer.microsoft.com/microsoft-edge/webview2/" "$tmp/opened.txt" 2>/dev/null'
    press "$setup_title" "&Installer"
    check "the finish page does not tick \"$run_option\"" shown "$setup_title" "$finish_page" \
      "Button [ ] $run_option" "Button [x] $desktop_option"
  else
    check "the runtime page is skipped" shows "$setup_title" "$finish_page"
    check "the finish page ticks \"$run_option\"" shows "$setup_title" \
      "Button [x] $run_option" "Button [x] $desktop_option"
    press "$setup_title" "$run_option"  # the placeholder would stay open
    check "\"$run_option\" is unticked" shown "$setup_title" "Button [ ] $run_option"
    check "nothing was opened" test ! -e "$tmp/opened.txt"
  fi
  if [[ "$desktop" == unticked ]]; then
    press "$setup_title" "$desktop_option"
    check "\"$desktop_option\" is unticked" shown "$setup_title" "Button [ ] $desktop_option"
  fi
  press "$setup_title" "&Fermer"
  check "the installer ends with status 0" ended_with 0
  check "the launcher is installed" installed_as "$tmp/v1"
  if [[ "$desktop" == ticked ]]; then
    check "the desktop shortcut is made" test -f "$desktop_shortcut"
  else
    check "no desktop shortcut is made" test ! -e "$desktop_shortcut"
  fi
done

newer_notice() {  # newer_notice INSTALLED INSTALLING
  printf '%s' "Static Une version plus récente d'Ashen Vigil Launcher est déjà installée sur cet ordinateur : $1.\n\nInstaller à sa place la version $2, plus ancienne ?"
}
same_notice="Static Ashen Vigil Launcher 0.0.2 est déjà installé sur cet ordinateur.\n\nLe réinstaller ?"
# Installed | installing | what it says first (nothing: the welcome page) |
# its default answer
version_notices=(
  "0.0.2|0.0.1|$(newer_notice 0.0.2 0.0.1)|&No"
  "0.0.2|0.0.2-rc.1|$(newer_notice 0.0.2 0.0.2-rc.1)|&No"
  "0.0.2|0.0.2|$same_notice|&Yes"
  "0.0.2-rc.1|0.0.2||"
)
for case in "${version_notices[@]}"; do
  IFS='|' read -r installed installing notice default <<<"$case"
  echo "== interactive install of $installing over $installed"
  "$wine_run" "$tmp/setup-$installed.exe" /S
  start "$wine_run" "$tmp/setup-$installing.exe"
  if [[ -n "$notice" ]]; then
    check "it says so, \"${default#&}\" by default" shown "$setup_title" "$notice" "Button [ ] $default (default)"
    press "$setup_title" "&No"
    check "\"no\" ends with status 1" ended_with 1
  else
    check "it goes to the welcome page" shown "$setup_title" \
      "Static Bienvenue dans l'installation d'Ashen Vigil Launcher"
    press "$setup_title" "Annuler"
    press "$setup_title" "&Yes"
    check "cancelling ends with status 1" ended_with 1
  fi
  check "the installed version stays" equals "$(reg_value DisplayVersion)" "$installed"
done
echo "== going on over a newer version, then cancelling"
start "$wine_run" "$tmp/setup-0.0.1.exe"
shown "$setup_title" "Button [ ] &No (default)"
press "$setup_title" "&Yes"
check "\"yes\" goes on to the welcome page" shown "$setup_title" \
  "Static Bienvenue dans l'installation d'Ashen Vigil Launcher"
press "$setup_title" "Annuler"
check "cancelling asks first" shown "$setup_title" \
  "Static Voulez-vous vraiment quitter l'installation d'Ashen Vigil Launcher ?"
press "$setup_title" "&Yes"
check "cancelling ends with status 1" ended_with 1
check "the installed version stays" equals "$(reg_value DisplayVersion)" "0.0.2-rc.1"

echo "== interactive install, the launcher running"
"$wine_run" "$tmp/setup-0.0.2.exe" /S
forget_runtime
register_runtime HKCU 120.0.2210.91 with
check "the launcher runs" start_launcher
start "$wine_run" "$tmp/setup-0.0.2.exe"
press "$setup_title" "&Yes"
press "$setup_title" "&Suivant >"
shown "$setup_title" "Static Choisissez le dossier d'installation"
press "$setup_title" "&Suivant >"
check "the prompt names the product" shown "$setup_title" \
  'Static Ashen Vigil Launcher est ouvert.\n\nOK pour le fermer et continuer, Annuler pour arrêter.'
press "$setup_title" "Cancel"
check "cancelling the prompt ends with status 1" ended_with 1
check "the launcher still runs" kill -0 "$launcher_pid"
"$wine_run" taskkill /f /im ashen-vigil-launcher.exe >/dev/null 2>&1 || true

# The player's answer | what becomes of the player's data
uninstall_answers=(
  "&No|kept"
  "&Yes|removed"
)
for case in "${uninstall_answers[@]}"; do
  answer="${case%%|*}" data="${case#*|}"
  echo "== interactive uninstall, answering ${answer#&} about the player's data"
  [[ -f "$install_dir/uninstall.exe" ]] || "$wine_run" "$tmp/setup-0.0.2.exe" /S
  make_player_data
  : >"$desktop_shortcut"
  "$wine_run" "$install_dir_windows\\uninstall.exe" >/dev/null 2>&1
  check "the confirmation page" shown "$uninstall_title" \
    "Static Ce programme désinstallera Ashen Vigil Launcher de votre ordinateur. Cliquez sur Désinstaller pour démarrer la désinstallation."
  press "$uninstall_title" "&Désinstaller"
  check "the question about the player's data, \"no\" by default" shown "$uninstall_title" \
    'Static Supprimer aussi les données d'"'"'Ashen Vigil de ce compte Windows ?\n\nLe jeu installé, la connexion enregistrée et le profil de la fenêtre du launcher seront effacés :\nC:\users\'"$user"'\AppData\Roaming\Ashen Vigil\n\nNon (par défaut) les garde : une nouvelle installation du launcher les retrouvera.' \
    "Button [ ] &No (default)"
  press "$uninstall_title" "$answer"
  everything_removed
  check "the player's data is $data" player_data_is "$data"
  check "the uninstaller ends on its last page" shown "$uninstall_title" "Button [ ] &Fermer (default)"
  press "$uninstall_title" "&Fermer"
  check "the uninstaller's window is gone" wait_for 30 eval '! probe list "$uninstall_title" >/dev/null'
  check "the uninstaller's temporary copy is removed" wait_for 90 no_uninstaller_copy
done

if ((failures)); then
  echo "installer: $failures checks FAILED"
  exit 1
fi
echo "installer: all checks passed"
