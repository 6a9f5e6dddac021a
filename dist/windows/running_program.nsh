; Finding and closing a running QOVA POS of this install, for the installer and the
; uninstaller alike. While the program runs, Windows keeps its file open without write
; sharing, so a file that cannot be opened for writing is a program that runs; that
; finds this install's program only, not one of another folder or another user.

!define RUNNING_TEXT "QOVA POS sedang berjalan. Tutup QOVA POS untuk melanjutkan."

Var ClosedRunningProgram

!macro RUNNING_PROGRAM_FUNCTIONS UN
  ; $R9 = 1 while the program runs.
  Function ${UN}IsProgramRunning
    StrCpy $R9 0
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
      ClearErrors
      FileOpen $R8 "$INSTDIR\${PROGRAM}" a
      ${If} ${Errors}
        StrCpy $R9 1
      ${Else}
        FileClose $R8
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; Waits up to $R7 tenths of a second for the program to end; $R9 as above.
  Function ${UN}WaitUntilProgramEnds
    ${Do}
      Call ${UN}IsProgramRunning
      ${If} $R9 == 0
      ${OrIf} $R7 <= 0
        ${Break}
      ${EndIf}
      IntOp $R7 $R7 - 1
      Sleep 100
    ${Loop}
  FunctionEnd

  ; A silent run closes the program as the cashier would (its windows are asked to
  ; close, so that it saves what it saves on closing), and ends it when it does not
  ; close within 30 s.
  Function ${UN}CloseProgramSilently
    Call ${UN}IsProgramRunning
    ${If} $R9 == 0
      Return
    ${EndIf}
    StrCpy $ClosedRunningProgram 1
    nsExec::Exec '"$SYSDIR\taskkill.exe" /IM ${PROGRAM}'
    Pop $R6
    StrCpy $R7 300
    Call ${UN}WaitUntilProgramEnds
    ${If} $R9 == 1
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${PROGRAM}'
      Pop $R6
      StrCpy $R7 100
      Call ${UN}WaitUntilProgramEnds
    ${EndIf}
  FunctionEnd

  ; With a window, the cashier closes the program (the cart is theirs to finish); each
  ; OK waits up to 30 s for it to end, as the update does, and asks again if it has not.
  Function ${UN}AskToCloseProgram
    ${Do}
      Call ${UN}IsProgramRunning
      ${If} $R9 == 0
        ${Break}
      ${EndIf}
      MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION|MB_TOPMOST "${RUNNING_TEXT}" IDOK wait
      Quit
    wait:
      StrCpy $R7 300
      Call ${UN}WaitUntilProgramEnds
    ${Loop}
  FunctionEnd

  Function ${UN}CloseRunningProgram
    StrCpy $ClosedRunningProgram 0
    ${If} ${Silent}
      Call ${UN}CloseProgramSilently
    ${Else}
      Call ${UN}AskToCloseProgram
    ${EndIf}
  FunctionEnd
!macroend

!insertmacro RUNNING_PROGRAM_FUNCTIONS ""
!insertmacro RUNNING_PROGRAM_FUNCTIONS "un."

; A till whose program a silent install closed gets it back, as after an update.
Function RestartClosedProgram
  ${If} $ClosedRunningProgram == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
FunctionEnd
