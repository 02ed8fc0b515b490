; Installer of Ashen Vigil Launcher for 64-bit Windows, for the current user
; only (no administrator rights). Built by scripts/build-installer.sh:
;
;   makensis -DVERSION=0.0.4 -DVERSION_QUAD=0.0.4.0 -DINPUT_DIR=<folder> -DOUTFILE=<setup.exe> \
;     [-DWITH_DRIVER] [-DABOUT_URL=<address>] [-DHELP_URL=<address>] installer/ashen-vigil-launcher.nsi
;
; INPUT_DIR holds ashen-vigil-launcher.exe, and ashen-vigil-invoke.exe with
; WITH_DRIVER. The players' installer leaves the command-line driver out: it
; is a console tool for developers and the checks, with no use for a player
; (the checks build their installer with it). An update without it removes
; the driver an earlier version installed. ABOUT_URL and HELP_URL, when given,
; become the uninstall entry's URLInfoAbout and HelpLink (none by default).
;
; Command line of the installer it makes:
;   (nothing)      the pages: welcome, folder, the WebView2 runtime (only when
;                  it is missing), progress, end (with "start the launcher"
;                  and "desktop shortcut", both ticked)
;   /S             silent: no window, no question
;   /P             passive: the progress page only, no question; closes by itself
;   /UPDATE        update of the installed launcher: its folder is kept, no
;                  page is shown but the progress (none with /S)
;   /R             start the installed launcher at the end
;   /ARGS <rest>   the rest of the command line, as it is, is the command line
;                  the launcher is started with (with /R); it must come last
;   /D=<folder>    NSIS's own: the installation folder; last, not with /ARGS
; Before replacing anything it waits for a running launcher of the installed
; folder to end, and ends it after 5 seconds (the self-update starts the
; installer, then ends the launcher). An interactive install over the same or
; a newer installed version says so and asks whether to go on. Exit status:
; 0 installed, 1 cancelled (any cancel or "no"), 2 failed.
;
; Command line of the uninstaller (uninstall.exe):
;   (nothing)      the confirmation page, then the question whether to remove
;                  the player's data too (default: no)
;   /S             silent: the player's data is kept
;   /S /REMOVEDATA silent, and the player's data is removed
; The player's data is the data folder %APPDATA%\Ashen Vigil: the installed
; game, the saved sign-in, the installed-game record and the webview profile.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | VERSION_QUAD | INPUT_DIR | OUTFILE
  !error "Define VERSION, VERSION_QUAD, INPUT_DIR and OUTFILE (scripts/build-installer.sh does)"
!endif
; With SIGN_SCRIPT (scripts/sign-authenticode.sh), the uninstaller is signed
; before it is packed and the installer once written.
!ifdef SIGN_SCRIPT
  !uninstfinalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
  !finalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!endif
!ifndef ABOUT_URL
  !define ABOUT_URL ""
!endif
!ifndef HELP_URL
  !define HELP_URL ""
!endif

!define PRODUCT "Ashen Vigil Launcher"
!define COMPANY "Vormek"
!define LAUNCHER_EXE "ashen-vigil-launcher.exe"
!define INVOKE_EXE "ashen-vigil-invoke.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vormek.ashenvigil.launcher"
; The player's data folder, as the launcher names it.
!define DATA_FOLDER "Ashen Vigil"
; Where the launcher looks for the Evergreen WebView2 runtime, per machine
; (32-bit view) and per user, and the page it points the player to.
!define WEBVIEW2_ID "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_CLIENTS "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_ID}"
!define WEBVIEW2_CLIENT_STATE "SOFTWARE\Microsoft\EdgeUpdate\ClientState\${WEBVIEW2_ID}"
!define WEBVIEW2_LIBRARY "EBWebView\x64\EmbeddedBrowserWebView.dll"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
; French elides "de" before a vowel: "d'Ashen".
Caption "Installation d'${PRODUCT}"
UninstallCaption "Désinstallation d'${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${COMPANY}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation d'${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "© ${COMPANY}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "nsDialogs.nsh"

!define MUI_ICON "${__FILEDIR__}/../icons/icon.ico"
!define MUI_UNICON "${__FILEDIR__}/../icons/icon.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${__FILEDIR__}/../icons/installer-side.bmp"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Voulez-vous vraiment quitter l'installation d'${PRODUCT} ?"

Var Passive
Var Update
Var Restart
Var LauncherArgs
Var RemoveData

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsked
!define MUI_WELCOMEPAGE_TITLE "Bienvenue dans l'installation d'${PRODUCT}"
!define MUI_WELCOMEPAGE_TEXT "Ce programme va installer ${PRODUCT} ${VERSION} pour votre compte Windows, sans droits d'administrateur.$\r$\n$\r$\nLe launcher installe, met à jour et lance Ashen Vigil.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsked
!insertmacro MUI_PAGE_DIRECTORY
Page custom RuntimePage
!define MUI_PAGE_HEADER_SUBTEXT "Veuillez patienter pendant l'installation d'${PRODUCT}."
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsked
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!define MUI_FINISHPAGE_TITLE "Fin de l'installation d'${PRODUCT}"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} est installé sur cet ordinateur.$\r$\n$\r$\nCliquez sur Fermer pour quitter l'installation."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${LAUNCHER_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer ${PRODUCT}"
; The second option of the finish page, ticked by default.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Créer un raccourci sur le Bureau"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.AskAboutData
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_SUBTEXT "Veuillez patienter pendant la désinstallation d'${PRODUCT}."
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "French"

; The pages that ask something are skipped in passive and update modes.
Function SkipUnlessAsked
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; $0 = 1 when the WebView2 runtime is installed as the launcher looks for it:
; a version ("pv", neither empty nor 0.0.0.0) under the runtime's Clients key
; and, under its ClientState key, a folder ("EBWebView") that holds the
; runtime's library; per machine in the 32-bit view of the registry, then per
; user.
!macro RuntimeIn ROOT
  ${If} $0 != 1
    ReadRegStr $1 ${ROOT} "${WEBVIEW2_CLIENTS}" "pv"
    ${If} $1 != ""
    ${AndIf} $1 != "0.0.0.0"
      ReadRegStr $2 ${ROOT} "${WEBVIEW2_CLIENT_STATE}" "EBWebView"
      ${If} $2 != ""
      ${AndIf} ${FileExists} "$2\${WEBVIEW2_LIBRARY}"
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend
Function DetectRuntime
  Push $1
  Push $2
  StrCpy $0 0
  SetRegView 32
  !insertmacro RuntimeIn HKLM
  SetRegView default
  !insertmacro RuntimeIn HKCU
  Pop $2
  Pop $1
FunctionEnd

; Shown only when the runtime is missing, and never in passive or update
; mode: what it is, and a button that opens Microsoft's download page. The
; installation goes on either way.
Function RuntimePage
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
  Call DetectRuntime
  ${If} $0 == 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Microsoft Edge WebView2 Runtime" "Un composant de Windows dont le launcher a besoin est absent."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 96u "${PRODUCT} affiche sa fenêtre avec Microsoft Edge WebView2 Runtime, un composant de Windows que Microsoft fournit gratuitement. Il n'est pas installé sur cet ordinateur : sans lui, le launcher ne peut pas s'ouvrir.$\r$\n$\r$\nInstallez-le depuis la page de téléchargement de Microsoft (« Evergreen Bootstrapper »), puis lancez ${PRODUCT}. L'installation du launcher peut continuer dès maintenant."
  Pop $0
  ${NSD_CreateButton} 0 104u 100% 16u "&Ouvrir la page de téléchargement de Microsoft"
  Pop $0
  ${NSD_OnClick} $0 OpenRuntimePage
  nsDialogs::Show
FunctionEnd

Function OpenRuntimePage
  Pop $0
  ExecShell "open" "${WEBVIEW2_PAGE}"
FunctionEnd

; "Start the launcher" stays ticked only when the runtime is there (it may
; have been installed while this installer ran).
Function FinishShow
  Call DetectRuntime
  ${If} $0 != 1
    ${NSD_Uncheck} $mui.FinishPage.Run
  ${EndIf}
FunctionEnd

Function CreateDesktopShortcut
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${LAUNCHER_EXE}" "" "$INSTDIR\${LAUNCHER_EXE}" 0
FunctionEnd

; The version without its pre-release or build suffix.
Function VersionCore
  Exch $0
  Push $1
  Push $2
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 1 $1
    ${If} $2 == ""
    ${OrIf} $2 == "-"
    ${OrIf} $2 == "+"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $0 $0 $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Asks before installing over the same or a newer version; "no" cancels.
; Two different pre-releases of one version are not ordered: no question.
Function AskOverInstalled
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 == ""
    Return
  ${EndIf}
  Push $0
  Call VersionCore
  Pop $1
  Push "${VERSION}"
  Call VersionCore
  Pop $2
  ; 0 equal, 1 the installed one is newer, 2 this one is newer
  ${VersionCompare} $1 $2 $3
  ${If} $3 == 0
    ${If} $0 == "${VERSION}"
      StrCpy $3 "same"
    ${ElseIf} $1 == $0
      StrCpy $3 1  ; the installed one is the release, this one a pre-release
    ${Else}
      StrCpy $3 2  ; this one is the release, or both are pre-releases
    ${EndIf}
  ${EndIf}
  ${If} $3 == "same"
    MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT} ${VERSION} est déjà installé sur cet ordinateur.$\r$\n$\r$\nLe réinstaller ?" IDYES +3
    SetErrorLevel 1
    Quit
  ${ElseIf} $3 == 1
    MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "Une version plus récente d'${PRODUCT} est déjà installée sur cet ordinateur : $0.$\r$\n$\r$\nInstaller à sa place la version ${VERSION}, plus ancienne ?" IDYES +3
    SetErrorLevel 1
    Quit
  ${EndIf}
FunctionEnd

Function .onInit
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Restart 0
  StrCpy $LauncherArgs ""
  ${GetParameters} $0
  ; Options are read before "/ARGS" only: the launcher's own arguments may
  ; look like options.
  StrCpy $1 0
  StrLen $2 $0
  ${Do}
    ${If} $1 >= $2
      ${Break}
    ${EndIf}
    StrCpy $3 $0 5 $1
    ${If} $3 == "/ARGS"
      IntOp $4 $1 - 1
      StrCpy $5 $0 1 $4
      IntOp $4 $1 + 5
      StrCpy $6 $0 1 $4
      ${If} $1 == 0
      ${OrIf} $5 == " "
        ${If} $6 == ""
        ${OrIf} $6 == " "
          IntOp $4 $4 + 1
          StrCpy $LauncherArgs $0 "" $4
          StrCpy $0 $0 $1
          ${Break}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ${IfNot} ${Silent}
  ${AndIf} $Passive == 0
  ${AndIf} $Update == 0
    Call AskOverInstalled
  ${EndIf}
FunctionEnd

; Waits until the executable NAME of the installation folder can be written,
; that is until no process runs it; after 5 seconds ends the processes of that
; name (asking first when someone is there to answer: "cancel" ends with
; status 1); fails after 15. LABEL names the program to the player.
!macro WaitForRelease PREFIX NAME LABEL
  Push "${LABEL}"
  Push "${NAME}"
  Call ${PREFIX}WaitForRelease
!macroend

!macro DefineWaitForRelease PREFIX
  Function ${PREFIX}WaitForRelease
    Exch $R0
    Exch
    Exch $R3
    Push $R1
    Push $R2
    StrCpy $R1 0
    ${Do}
      ${IfNot} ${FileExists} "$INSTDIR\$R0"
        ${Break}
      ${EndIf}
      ClearErrors
      FileOpen $R2 "$INSTDIR\$R0" a
      ${IfNot} ${Errors}
        FileClose $R2
        ${Break}
      ${EndIf}
      IntOp $R1 $R1 + 1
      ${If} $R1 == 50
        ${IfNot} ${Silent}
        ${AndIf} $Passive == 0
          MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "$R3 est ouvert.$\r$\n$\r$\nOK pour le fermer et continuer, Annuler pour arrêter." IDOK +3
          SetErrorLevel 1
          Quit
        ${EndIf}
        nsExec::Exec 'taskkill /f /im "$R0"'
        Pop $R2
      ${ElseIf} $R1 >= 150
        SetErrorLevel 2
        Abort "$R3 reste ouvert et ne peut être remplacé."
      ${EndIf}
      Sleep 100
    ${Loop}
    Pop $R2
    Pop $R1
    Pop $R3
    Pop $R0
  FunctionEnd
!macroend
!insertmacro DefineWaitForRelease ""
!insertmacro DefineWaitForRelease "un."

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro WaitForRelease "" "${LAUNCHER_EXE}" "${PRODUCT}"
  !insertmacro WaitForRelease "" "${INVOKE_EXE}" "${INVOKE_EXE}"
  ; A file that still cannot be replaced fails the installation rather than
  ; leaving the old one in place.
  SetOverwrite try
  ClearErrors
  File "${INPUT_DIR}/${LAUNCHER_EXE}"
!ifdef WITH_DRIVER
  File "${INPUT_DIR}/${INVOKE_EXE}"
!else
  Delete "$INSTDIR\${INVOKE_EXE}"
!endif
  ${If} ${Errors}
    SetErrorLevel 2
    Abort "Les fichiers d'${PRODUCT} ne peuvent être remplacés."
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${LAUNCHER_EXE}" "" "$INSTDIR\${LAUNCHER_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCHER_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; YYYYMMDD, local time, as Windows writes it.
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
!if "${ABOUT_URL}" != ""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
!else
  DeleteRegValue HKCU "${UNINSTALL_KEY}" "URLInfoAbout"
!endif
!if "${HELP_URL}" != ""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${HELP_URL}"
!else
  DeleteRegValue HKCU "${UNINSTALL_KEY}" "HelpLink"
!endif
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${LAUNCHER_EXE}" $LauncherArgs'
  ${EndIf}
FunctionEnd

; The answer decides, whatever the command line said.
Function un.AskAboutData
  ${If} ${Cmd} `MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Supprimer aussi les données d'Ashen Vigil de ce compte Windows ?$\r$\n$\r$\nLe jeu installé, la connexion enregistrée et le profil de la fenêtre du launcher seront effacés :$\r$\n$APPDATA\${DATA_FOLDER}$\r$\n$\r$\nNon (par défaut) les garde : une nouvelle installation du launcher les retrouvera." IDYES`
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro WaitForRelease "un." "${LAUNCHER_EXE}" "${PRODUCT}"
  !insertmacro WaitForRelease "un." "${INVOKE_EXE}" "${INVOKE_EXE}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$INSTDIR\${LAUNCHER_EXE}"
  Delete "$INSTDIR\${INVOKE_EXE}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: the game and the saved sign-in live in the
  ; data folder, removed only when the player asked for it.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveData == 1
    RMDir /r "$APPDATA\${DATA_FOLDER}"
  ${EndIf}
  ${If} ${Silent}
    Call un.RemoveOwnCopyLater
  ${EndIf}
SectionEnd

; The uninstaller runs from a copy of itself in a temporary folder
; (%TEMP%\~nsuN.tmp), which cannot delete itself: once it has ended, a
; command interpreter removes that folder, trying once a second for a minute.
; Only a folder of that name directly in %TEMP% is ever removed.
Var CopyCleanedUp
Function un.RemoveOwnCopyLater
  ${If} $CopyCleanedUp == 1
    Return
  ${EndIf}
  StrCpy $CopyCleanedUp 1
  ${GetParent} "$EXEDIR" $0
  ${GetFileName} "$EXEDIR" $1
  StrCpy $2 $1 4
  StrCpy $3 $1 "" -4
  ${If} $0 == $TEMP
  ${AndIf} $2 == "~nsu"
  ${AndIf} $3 == ".tmp"
    SetOutPath "$TEMP"
    Exec '"$SYSDIR\cmd.exe" /d /c for /l %i in (1,1,60) do @rmdir /s /q "$EXEDIR" 2>nul & @if exist "$EXEDIR" ping -n 2 127.0.0.1 >nul'
  ${EndIf}
FunctionEnd

Function un.onGUIEnd
  Call un.RemoveOwnCopyLater
FunctionEnd

Function un.onInit
  StrCpy $CopyCleanedUp 0
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $RemoveData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd
