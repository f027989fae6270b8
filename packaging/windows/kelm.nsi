; The per-user installer: no administrator rights; the program goes under the user's local
; programs folder with a start-menu shortcut and an uninstaller. Installing over an existing
; install upgrades it in place. Started by the program's updater (/S /WAIT=pid), it first waits
; for that program to end, and starts the new one when done, or the old one again, told why, when
; it stops without installing. A Kelm that runs otherwise is asked to close, for a bounded time;
; one that stays makes the installer and the uninstaller fail with a message and a non-zero exit
; code, never succeed over the old program. It refuses to replace a newer install unless started
; with /DOWNGRADE. Defines come from make-installer.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!addincludedir "${__FILEDIR__}"
!include "version.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${KELM_IDENTIFIER}"
; Where the WebView2 Runtime's updater records an installed runtime (the program looks alike).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
; The program's single-instance mutex (src/shell/win32/host.cpp names it alike).
!define KELM_INSTANCE_MUTEX "Local\${KELM_IDENTIFIER}.instance"

Name "Kelm"
Caption "Kelm ${KELM_VERSION} Setup"
OutFile "${KELM_OUT}"
Icon "${KELM_ICON}"
UninstallIcon "${KELM_ICON}"
InstallDir "$LOCALAPPDATA\Programs\Kelm"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; A file that cannot be written ends the installation (a silent one with exit code 2) instead of
; being skipped.
AllowSkipFiles off

VIProductVersion "${KELM_VERSION_QUAD}"
VIFileVersion "${KELM_VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "Kelm"
VIAddVersionKey /LANG=1033 "ProductVersion" "${KELM_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${KELM_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Kelm Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${KELM_PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright ${KELM_PUBLISHER}"

!ifdef KELM_SIGN
!finalize '${KELM_SIGN} "%1"'
!uninstfinalize '${KELM_SIGN} "%1"'
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var StartWhenDone

!define WM_CLOSE 0x10
; Exit codes besides NSIS's own (1 cancelled, 2 aborted): 3 the updater's program did not end,
; 4 a running Kelm did not close, 5 a newer Kelm is installed.
!define KELM_STILL_RUNNING 4
!define KELM_NEWER_INSTALLED 5

; Says why the installer stops: a message box unless silent, and a line on standard error when
; the caller gave one.
!macro KELM_TELL_STDERR TEXT
  System::Call 'kernel32::GetStdHandle(i -12) p.R9'
  ${If} $R9 P<> 0
  ${AndIf} $R9 P<> -1
    StrCpy $R8 "${TEXT}$\r$\n"
    StrLen $R7 $R8
    System::Call 'kernel32::WriteFile(p R9, m R8, i R7, *i 0, p 0)'
  ${EndIf}
!macroend
; Started by an update, an installer that stops without installing leaves the program as it
; found it: running, with the reason where the program takes it at its start
; (src/shell/plugins/update_refusal.hpp reads the same file).
!macro KELM_RESTART_REFUSED REASON
  ${If} $StartWhenDone == 1
    CreateDirectory "$APPDATA\${KELM_IDENTIFIER}"
    ClearErrors
    FileOpen $R9 "$APPDATA\${KELM_IDENTIFIER}\update-not-installed.txt" w
    ${IfNot} ${Errors}
      FileWrite $R9 "${REASON}"
      FileClose $R9
    ${EndIf}
    Exec '"$INSTDIR\kelm.exe"'
  ${EndIf}
!macroend
!macro KELM_REFUSE TEXT REASON CODE
  MessageBox MB_ICONSTOP|MB_OK "${TEXT}" /SD IDOK
  !insertmacro KELM_TELL_STDERR "${TEXT}"
  !insertmacro KELM_RESTART_REFUSED "${REASON}"
  SetErrorLevel ${CODE}
  Quit
!macroend
!macro KELM_FAIL TEXT CODE
  !insertmacro KELM_REFUSE "${TEXT}" "${TEXT}" ${CODE}
!macroend

; Asks every running Kelm of this user to close (its windows get WM_CLOSE) and waits for it to
; end: the program's window class and its single-instance mutex both say whether one runs, the
; mutex also while no window exists yet. About 15 seconds at most.
!macro KELM_CLOSE_RUNNING UN
Function ${UN}CloseRunningKelm
  StrCpy $R3 0
  close_loop:
    StrCpy $R4 0
    FindWindow $R0 "KelmWebView2Window"
    ${DoWhile} $R0 <> 0
      StrCpy $R4 1
      System::Call 'user32::PostMessageW(p R0, i ${WM_CLOSE}, p 0, p 0)'
      FindWindow $R0 "KelmWebView2Window" "" 0 $R0
    ${Loop}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${KELM_INSTANCE_MUTEX}") p.R1'
    ${If} $R1 P<> 0
      System::Call 'kernel32::CloseHandle(p R1)'
      StrCpy $R4 1
    ${EndIf}
    ${If} $R4 == 0
      Return
    ${EndIf}
    IntOp $R3 $R3 + 1
    ${If} $R3 < 60
      Sleep 250
      Goto close_loop
    ${EndIf}
  !insertmacro KELM_FAIL "Kelm is running and did not close. Close Kelm, then run this again." ${KELM_STILL_RUNNING}
FunctionEnd
!macroend
!insertmacro KELM_CLOSE_RUNNING ""
!insertmacro KELM_CLOSE_RUNNING "un."

Function .onInit
  SetShellVarContext current
  StrCpy $StartWhenDone 0
  ${GetParameters} $R0
  ; The program that started an update ends first, so that a refusal below can start it again.
  ClearErrors
  ${GetOptions} $R0 "/WAIT=" $R1
  ${IfNot} ${Errors}
    StrCpy $StartWhenDone 1
    ; SYNCHRONIZE access; a process that has already ended opens no handle.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $R1) p.R2'
    ${If} $R2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p R2, i 60000) i.R3'
      System::Call 'kernel32::CloseHandle(p R2)'
      ${If} $R3 <> 0
        !insertmacro KELM_REFUSE "Kelm did not end within a minute, so the update was not installed." "Kelm did not end within a minute." 3
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ClearErrors
  ReadRegStr $R4 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $R4 != ""
    ${KelmVersionCompare} "$R4" "${KELM_VERSION}" $R5
    StrCpy $R7 0
    ClearErrors
    ${GetOptions} $R0 "/DOWNGRADE" $R6
    ${IfNot} ${Errors}
      StrCpy $R7 1
    ${EndIf}
    ${If} $R5 == 1
    ${AndIf} $R7 == 0
      !insertmacro KELM_REFUSE "Kelm $R4 is installed, which is newer than this installer's ${KELM_VERSION}. Run it with /DOWNGRADE to install the older version." "Kelm $R4 is installed, which is newer than the update's ${KELM_VERSION}." ${KELM_NEWER_INSTALLED}
    ${EndIf}
  ${EndIf}
  Call CloseRunningKelm
FunctionEnd

; A file that could not be written (exit code 2).
Function .onInstFailed
  !insertmacro KELM_RESTART_REFUSED "A file of Kelm could not be written."
FunctionEnd

Function un.onInit
  SetShellVarContext current
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/REMOVE_AFTER=" $R1
  ${IfNot} ${Errors}
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $R1) p.R2'
    ${If} $R2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p R2, i 30000) i.R3'
      System::Call 'kernel32::CloseHandle(p R2)'
    ${EndIf}
    StrCpy $R3 0
    ${Do}
      ClearErrors
      Delete "$INSTDIR\uninstall.exe"
      ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
        ${ExitDo}
      ${EndIf}
      IntOp $R3 $R3 + 1
      ${IfThen} $R3 >= 40 ${|} ${ExitDo} ${|}
      Sleep 250
    ${Loop}
    RMDir "$INSTDIR"
    Delete /REBOOTOK "$EXEPATH"
    Quit
  ${EndIf}
  Call un.CloseRunningKelm
FunctionEnd

Section "Kelm"
  SetOutPath "$INSTDIR"
  File "/oname=kelm.exe" "${KELM_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Kelm.lnk" "$INSTDIR\kelm.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kelm"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${KELM_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${KELM_PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelm.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Started plainly, an uninstaller hands over to a copy of itself and ends at once with 0.
  ; Deployment tools run this command and read its exit code, so it runs in place.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  Call TellMissingRuntime
  ${If} $StartWhenDone == 1
    Exec '"$INSTDIR\kelm.exe"'
  ${EndIf}
SectionEnd

; Kelm shows its page in the WebView2 Runtime: installed without one, it could not start. Says
; so (the install itself stands) and offers the runtime's download page.
Function TellMissingRuntime
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
  !insertmacro KELM_TELL_STDERR "Kelm is installed, but the Microsoft Edge WebView2 Runtime is not: Kelm cannot start without it. Install it from ${WEBVIEW2_DOWNLOAD}"
  MessageBox MB_ICONEXCLAMATION|MB_YESNO "Kelm is installed, but the Microsoft Edge WebView2 Runtime is not on this computer, and Kelm cannot start without it.$\n$\nOpen the runtime's download page now?" /SD IDNO IDNO +2
    ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
FunctionEnd

; The WebView2 profile (it holds the sign-in) and the install id go; the user's settings, logs
; and cost log under the application-data folder stay.
Section "Uninstall"
  SetShellVarContext current
  ClearErrors
  Delete "$INSTDIR\kelm.exe"
  ${If} ${FileExists} "$INSTDIR\kelm.exe"
    !insertmacro KELM_FAIL "Kelm is still running: its program could not be removed. Close Kelm, then run this again." ${KELM_STILL_RUNNING}
  ${EndIf}
  RMDir /r "$LOCALAPPDATA\${KELM_IDENTIFIER}\WebView2"
  RMDir "$LOCALAPPDATA\${KELM_IDENTIFIER}"
  Delete "$APPDATA\${KELM_IDENTIFIER}\device_install_id"
  Delete "$APPDATA\${KELM_IDENTIFIER}\refresh-token.dat"
  RMDir "$APPDATA\${KELM_IDENTIFIER}"
  ; The uninstaller's own file cannot go while it runs (in place, as the entry's quiet command
  ; runs it) or while its original is closing (run from a copy): a copy in the temporary folder
  ; removes it and the folder once this process has ended.
  ClearErrors
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    GetTempFileName $1
    Delete "$1"
    CopyFiles /SILENT "$EXEPATH" "$1.exe"
    System::Call 'kernel32::GetCurrentProcessId() i.r2'
    Exec '"$1.exe" /S /REMOVE_AFTER=$2 _?=$INSTDIR'
  ${EndIf}
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Kelm.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
