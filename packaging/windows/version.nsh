; The installer's order of versions, the one the program uses: MAJOR.MINOR.PATCH as numbers, a
; pre-release older than its release, pre-release identifiers one by one (digits only: as
; numbers, and older than any other; the others in ASCII order; with all before equal, more
; identifiers are newer), build data after '+' ignored, a leading 'v' allowed. A text that is
; no such version (a number with a leading zero, an empty identifier, another character) is
; not ordered, as the program refuses it too.
;
;   ${KelmVersionCompare} A B RESULT    RESULT: 0 the same, 1 A is newer, 2 B is newer,
;                                               3 A or B is no version
;
; The caller's registers are kept.
!include "LogicLib.nsh"

!macro KELM_VERSION_COMPARE A B RESULT
  Push "${A}"
  Push "${B}"
  Call KelmVersionCompare
  Pop ${RESULT}
!macroend
!define KelmVersionCompare "!insertmacro KELM_VERSION_COMPARE"

; HEAD: STR up to the first SEP; REST: what follows it, empty without one. Uses $6 to $8, $R4.
!macro _KELM_CUT STR SEP HEAD REST
  StrCpy $R4 ${STR}
  StrLen $7 $R4
  StrCpy $8 0
  ${DoWhile} $8 < $7
    StrCpy $6 $R4 1 $8
    ${IfThen} $6 == "${SEP}" ${|} ${ExitDo} ${|}
    IntOp $8 $8 + 1
  ${Loop}
  StrCpy ${HEAD} $R4 $8
  IntOp $8 $8 + 1
  StrCpy ${REST} $R4 "" $8
!macroend

; $R2: -1, 0 or 1 as the identifier $R0 is older than, the same as or newer than $R1.
!macro _KELM_IDENTIFIER_COMPARE
  StrCpy $9 0
  System::Call 'msvcrt::wcsspn(w R0, w "0123456789") i.r6'
  StrLen $7 $R0
  ${IfThen} $6 == $7 ${|} IntOp $9 $9 + 1 ${|}
  System::Call 'msvcrt::wcsspn(w R1, w "0123456789") i.r6'
  StrLen $8 $R1
  ${IfThen} $6 == $8 ${|} IntOp $9 $9 + 2 ${|}
  StrCpy $R2 0
  ${If} $9 == 1
    StrCpy $R2 -1
  ${ElseIf} $9 == 2
    StrCpy $R2 1
  ${ElseIf} $9 == 3
    ; Numbers of any length: the longer is the larger (no leading zeros).
    ${If} $7 < $8
      StrCpy $R2 -1
    ${ElseIf} $7 > $8
      StrCpy $R2 1
    ${EndIf}
  ${EndIf}
  ${If} $R2 == 0
    System::Call 'msvcrt::wcscmp(w R0, w R1) i.r6'
    ${If} $6 < 0
      StrCpy $R2 -1
    ${ElseIf} $6 > 0
      StrCpy $R2 1
    ${EndIf}
  ${EndIf}
!macroend

; V: the version, then its pre-release; CORE: MAJOR.MINOR.PATCH.
!macro _KELM_VERSION_PARTS V CORE
  StrCpy $6 ${V} 1
  ${IfThen} $6 S== "v" ${|} StrCpy ${V} ${V} "" 1 ${|}
  !insertmacro _KELM_CUT ${V} "+" ${V} $R3
  !insertmacro _KELM_CUT ${V} "-" ${CORE} ${V}
!macroend

;   Identifiers, dot-separated, in $R1: $R0 becomes 0 when one is empty or has a character
;   other than letters, digits and '-', and by MODE: "core" digits only without a leading zero,
;   "pre" digits only without a leading zero or letters too, "build" anything of those.
;   $9 counts them. Uses $6 to $8, $R2, $R4, $R5.
!macro _KELM_IDENTIFIERS_VALID MODE
  StrCpy $9 0
  StrCpy $R2 $R1
  ${Do}
    !insertmacro _KELM_CUT $R2 "." $R5 $R2
    ; $8 past the end: no dot followed (_KELM_CUT leaves the cut's place in $8, the length in $7).
    StrCpy $R3 0
    ${IfThen} $8 > $7 ${|} StrCpy $R3 1 ${|}
    IntOp $9 $9 + 1
    StrLen $7 $R5
    ${If} $7 == 0
      StrCpy $R0 0
    ${EndIf}
    System::Call 'msvcrt::wcsspn(w R5, w "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") i.r6'
    ${IfThen} $6 != $7 ${|} StrCpy $R0 0 ${|}
    System::Call 'msvcrt::wcsspn(w R5, w "0123456789") i.r6'
    StrCpy $8 $R5 1
    ${If} "${MODE}" == "core"
    ${AndIf} $6 != $7
      StrCpy $R0 0
    ${EndIf}
    ${If} "${MODE}" != "build"
    ${AndIf} $6 == $7
    ${AndIf} $7 > 1
    ${AndIf} $8 == "0"
      StrCpy $R0 0
    ${EndIf}
  ${LoopUntil} $R3 == 1
!macroend

; Leaves 1 on the stack when the version on it is well formed, else 0.
Function KelmVersionValid
  Exch $0
  Push $1
  Push $2
  Push $6
  Push $7
  Push $8
  Push $9
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  StrCpy $R0 1
  StrCpy $6 $0 1
  ${IfThen} $6 S== "v" ${|} StrCpy $0 $0 "" 1 ${|}
  !insertmacro _KELM_CUT $0 "+" $0 $R1
  ${If} $8 <= $7
    !insertmacro _KELM_IDENTIFIERS_VALID "build"
  ${EndIf}
  !insertmacro _KELM_CUT $0 "-" $1 $R1
  ${If} $8 <= $7
    !insertmacro _KELM_IDENTIFIERS_VALID "pre"
  ${EndIf}
  StrCpy $R1 $1
  !insertmacro _KELM_IDENTIFIERS_VALID "core"
  ${IfThen} $9 != 3 ${|} StrCpy $R0 0 ${|}
  StrCpy $0 $R0
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function KelmVersionCompare
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  ; Neither is ordered unless both are versions.
  Push $0
  Call KelmVersionValid
  Pop $4
  Push $1
  Call KelmVersionValid
  Pop $5
  ${If} $4 == 0
  ${OrIf} $5 == 0
    StrCpy $5 3
    Goto compared
  ${EndIf}
  !insertmacro _KELM_VERSION_PARTS $0 $2
  !insertmacro _KELM_VERSION_PARTS $1 $3
  StrCpy $5 0
  ${For} $4 1 3
    !insertmacro _KELM_CUT $2 "." $R0 $2
    !insertmacro _KELM_CUT $3 "." $R1 $3
    ${If} $5 == 0
      !insertmacro _KELM_IDENTIFIER_COMPARE
      StrCpy $5 $R2
    ${EndIf}
  ${Next}
  ${If} $5 == 0
    ${If} $0 == ""
    ${AndIf} $1 != ""
      StrCpy $5 1
    ${ElseIf} $0 != ""
    ${AndIf} $1 == ""
      StrCpy $5 -1
    ${Else}
      ${DoWhile} $5 == 0
        ${If} $0 == ""
          ${IfThen} $1 != "" ${|} StrCpy $5 -1 ${|}
          ${ExitDo}
        ${ElseIf} $1 == ""
          StrCpy $5 1
          ${ExitDo}
        ${EndIf}
        !insertmacro _KELM_CUT $0 "." $R0 $0
        !insertmacro _KELM_CUT $1 "." $R1 $1
        !insertmacro _KELM_IDENTIFIER_COMPARE
        StrCpy $5 $R2
      ${Loop}
    ${EndIf}
  ${EndIf}
  compared:
  ${If} $5 == -1
    StrCpy $0 2
  ${Else}
    StrCpy $0 $5
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Exch $0
  Exch
  Pop $1
FunctionEnd
