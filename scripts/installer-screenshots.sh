#!/usr/bin/env bash
# Pictures of the installer's and the uninstaller's pages and questions, as a
# player sees them, from a run under Wine on a private X server (Wine's own
# window frames, in a Wine virtual desktop), in a Wine prefix of its own that
# it removes afterwards. Each page is reached and left through
# av-window-probe, as in scripts/check-installer.sh.
#
#   scripts/installer-screenshots.sh EXE_DIR OUT_DIR
#
# EXE_DIR holds ashen-vigil-launcher.exe (the placeholder) and
# av-window-probe.exe (installer/); OUT_DIR receives installer-*.png and
# uninstaller-*.png (docs/ in the repository).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if (($# != 2)); then
  echo "usage: scripts/installer-screenshots.sh EXE_DIR OUT_DIR" >&2
  exit 2
fi
if [[ "${AV_SCREENSHOTS_UNDER_XVFB:-}" != 1 ]]; then
  exec env AV_SCREENSHOTS_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
exe_dir="$(cd "$1" && pwd)"
out="$(mkdir -p "$2" && cd "$2" && pwd)"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/av-installer-screenshots.XXXXXX")"
export AV_WINEPREFIX="$tmp/wine"
wine_run="$root/scripts/wine-run.sh"
probe_exe="$exe_dir/av-window-probe.exe"
cleanup() {
  if [[ -d "$AV_WINEPREFIX" ]]; then "$wine_run" --stop; fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT
source "$root/scripts/wine-checks.sh"

mkdir -p "$tmp/v1" "$tmp/v2"
cp "$exe_dir/ashen-vigil-launcher.exe" "$tmp/v1/"
cp "$exe_dir/ashen-vigil-launcher.exe" "$tmp/v2/"
bash "$root/scripts/build-installer.sh" "$tmp/v1" 0.0.4 "$tmp/setup-0.0.4.exe" >/dev/null
bash "$root/scripts/build-installer.sh" "$tmp/v2" 0.0.5 "$tmp/setup-0.0.5.exe" >/dev/null

# The prefix as the checks make it, then drawn on the X server: every window
# inside one virtual desktop, which frames them as Windows does.
"$wine_run" cmd /c exit 0
"$wine_run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null
"$wine_run" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
"$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x480 /f >/dev/null
"$wine_run" --stop
user_dir="$(find "$AV_WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public -print -quit)"
install_dir_windows="C:\\users\\$(basename "$user_dir")\\AppData\\Local\\Programs\\Ashen Vigil Launcher"
# Wine links the desktop to the Unix home folder: a folder of the prefix's
# own keeps the desktop shortcuts made here out of it.
if [[ -L "$user_dir/Desktop" ]]; then rm "$user_dir/Desktop" && mkdir "$user_dir/Desktop"; fi
setup_title="Installation d'Ashen Vigil Launcher"
uninstall_title="Désinstallation d'Ashen Vigil Launcher"

snap() {  # snap NAME TITLE LINE: the virtual desktop, once a window of TITLE shows LINE
  local desktop
  if ! shown "$2" "$3"; then
    check "$1: a window \"$2\" shows \"$3\"" false
    return 0
  fi
  desktop="$(xdotool search --name 'Wine desktop' 2>/dev/null | head -n 1)"
  sleep 1  # the probe sees a page as soon as it exists, before it is painted
  import -window "${desktop:-root}" "$out/$1.png"
  echo "$out/$1.png"
}

start "$wine_run" "$tmp/setup-0.0.4.exe"
snap installer-welcome "$setup_title" "Static Bienvenue dans l'installation d'Ashen Vigil Launcher"
press "$setup_title" "&Suivant >"
snap installer-folder "$setup_title" "Static Choisissez le dossier d'installation"
press "$setup_title" "&Suivant >"
snap installer-webview2 "$setup_title" "Static Microsoft Edge WebView2 Runtime"
press "$setup_title" "&Installer"
snap installer-finish "$setup_title" "Static Fin de l'installation d'Ashen Vigil Launcher"
press "$setup_title" "&Fermer"
ended_with 0

start "$wine_run" "$tmp/setup-0.0.4.exe"
snap installer-same-version "$setup_title" "Button [ ] &Yes (default)"
press "$setup_title" "&No"
ended_with 1 || true
"$wine_run" "$tmp/setup-0.0.5.exe" /S
start "$wine_run" "$tmp/setup-0.0.4.exe"
snap installer-newer-version "$setup_title" "Button [ ] &No (default)"
press "$setup_title" "&No"
ended_with 1 || true

# The progress page, under the question about a running launcher.
AV_PLACEHOLDER_RECORD="Z:$tmp/running.txt" "$wine_run" "$install_dir_windows\\ashen-vigil-launcher.exe" \
  >/dev/null 2>&1 &
wait_for 30 test -s "$tmp/running.txt"
start "$wine_run" "$tmp/setup-0.0.5.exe"
press "$setup_title" "&Yes"
press "$setup_title" "&Suivant >"
shown "$setup_title" "Static Choisissez le dossier d'installation"
press "$setup_title" "&Suivant >"
press "$setup_title" "&Installer"
snap installer-launcher-open "$setup_title" 'Static Ashen Vigil Launcher est ouvert.\n\nOK pour le fermer et continuer, Annuler pour arrêter.'
press "$setup_title" "OK"
shown "$setup_title" "Static Fin de l'installation d'Ashen Vigil Launcher"
press "$setup_title" "&Fermer"
ended_with 0 || true

"$wine_run" "$install_dir_windows\\uninstall.exe" >/dev/null 2>&1
snap uninstaller-confirm "$uninstall_title" "Button [ ] &Désinstaller (default)"
press "$uninstall_title" "&Désinstaller"
snap uninstaller-data-question "$uninstall_title" "Button [ ] &No (default)"
press "$uninstall_title" "&No"
snap uninstaller-done "$uninstall_title" "Button [ ] &Fermer (default)"
press "$uninstall_title" "&Fermer"
wait_for 30 eval '! probe list "$uninstall_title" >/dev/null'
((failures == 0)) || { echo "installer-screenshots: $failures steps FAILED" >&2; exit 1; }
