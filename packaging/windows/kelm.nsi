; The per-user installer: no administrator rights; the program goes under the user's local
; programs folder with a start-menu shortcut and an uninstaller. Installing over an existing
; install upgrades it in place. Started by the program's updater (/S /WAIT=pid), it first waits
; for that program to end, and starts the new one when done. Defines come from make-installer.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${KELM_IDENTIFIER}"

Name "Kelm"
Caption "Kelm ${KELM_VERSION} Setup"
OutFile "${KELM_OUT}"
Icon "${KELM_ICON}"
UninstallIcon "${KELM_ICON}"
InstallDir "$LOCALAPPDATA\Programs\Kelm"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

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

Function .onInit
  SetShellVarContext current
  StrCpy $StartWhenDone 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/WAIT=" $R1
  ${IfNot} ${Errors}
    ; SYNCHRONIZE access; a process that has already ended opens no handle.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $R1) p.R2'
    ${If} $R2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p R2, i 60000) i.R3'
      System::Call 'kernel32::CloseHandle(p R2)'
      ${If} $R3 <> 0
        SetErrorLevel 3
        Quit
      ${EndIf}
    ${EndIf}
    StrCpy $StartWhenDone 1
  ${EndIf}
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
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} $StartWhenDone == 1
    Exec '"$INSTDIR\kelm.exe"'
  ${EndIf}
SectionEnd

; The user's data (settings, logs, cost log under the application-data folder) stays; the
; protected sign-in goes with the program.
Section "Uninstall"
  SetShellVarContext current
  Delete "$APPDATA\${KELM_IDENTIFIER}\refresh-token.dat"
  Delete "$INSTDIR\kelm.exe"
  ; The uninstaller runs from a copy of itself; the original may still be closing.
  StrCpy $0 0
  uninstaller_delete:
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    IfErrors 0 uninstaller_deleted
    IntOp $0 $0 + 1
    Sleep 250
    IntCmp $0 40 uninstaller_deleted uninstaller_delete uninstaller_deleted
  uninstaller_deleted:
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Kelm.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
