; Runs the installer's version order through a table of version pairs (the program's own test
; reads the same table): makensis -DTABLE=<table> -DOUT=<exe> version_order.nsi, then
; <exe> under wine. Writes a line for every pair that compares otherwise and "<n> pairs"; the
; exit code is the number of such pairs.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUT}"
!addincludedir "${__FILEDIR__}/../../../packaging/windows"
!include "version.nsh"

!macro SAY TEXT
  StrCpy $R9 "${TEXT}$\r$\n"
  StrLen $R8 $R9
  System::Call 'kernel32::GetStdHandle(i -11) p.R7'
  System::Call 'kernel32::WriteFile(p R7, m R9, i R8, *i 0, p 0)'
!macroend

Section
  StrCpy $5 0
  StrCpy $4 0
  FileOpen $0 "${TABLE}" r
  ${If} ${Errors}
    !insertmacro SAY "the table ${TABLE} cannot be read"
    SetErrorLevel 100
    Quit
  ${EndIf}
  ${Do}
    FileRead $0 $1
    ${If} ${Errors}
      ${ExitDo}
    ${EndIf}
    !insertmacro _KELM_CUT $1 "$\n" $1 $R0
    !insertmacro _KELM_CUT $1 "$\r" $1 $R0
    StrCpy $R0 $1 1
    ${If} $1 == ""
    ${OrIf} $R0 == "#"
      ${Continue}
    ${EndIf}
    !insertmacro _KELM_CUT $1 " " $2 $1
    !insertmacro _KELM_CUT $1 " " $3 $1
    ${If} $3 == "<"
      StrCpy $3 2
    ${ElseIf} $3 == ">"
      StrCpy $3 1
    ${ElseIf} $3 == "!"
      StrCpy $3 3
    ${Else}
      StrCpy $3 0
    ${EndIf}
    IntOp $4 $4 + 1
    ${KelmVersionCompare} $2 $1 $R1
    ${If} $R1 != $3
      IntOp $5 $5 + 1
      !insertmacro SAY "$2 against $1: $R1, expected $3"
    ${EndIf}
    ; And the other way round.
    ${If} $3 == 1
      StrCpy $3 2
    ${ElseIf} $3 == 2
      StrCpy $3 1
    ${EndIf}
    ${KelmVersionCompare} $1 $2 $R1
    ${If} $R1 != $3
      IntOp $5 $5 + 1
      !insertmacro SAY "$1 against $2: $R1, expected $3"
    ${EndIf}
  ${Loop}
  FileClose $0
  !insertmacro SAY "$4 pairs"
  SetErrorLevel $5
SectionEnd
