; The end of an /UPDATE run. The new program has to confirm that it runs (its window is
; up and it listens as the running instance) before the previous one is let go: a
; release that dies at once must not leave the till without a working program. The
; previous qova-pos.exe is kept beside the new one; the new one is started with a marker
; file beside it, which it removes to confirm. When it ends first, or says nothing for
; 30 s (it is then ended), the previous program is put back and started, with a note
; beside it that it writes into its log.
;
; Needs LogicLib, and PROGRAM defined by the including script. Uses $R0-$R9 only.

!define QOVA_PREVIOUS "qova-pos.previous.exe"
!define QOVA_PENDING "qova-pos.update-pending"
!define QOVA_FAILED "qova-pos.update-failed"
!define QOVA_CONFIRM_MS 30000

; Before the new files are written. A copy, so that the installed program stays whole if
; writing the new one fails.
Function KeepPreviousProgram
  Delete "$INSTDIR\${QOVA_PREVIOUS}"
  Delete "$INSTDIR\${QOVA_PENDING}"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    CopyFiles /SILENT "$INSTDIR\${PROGRAM}" "$INSTDIR\${QOVA_PREVIOUS}"
  ${EndIf}
FunctionEnd

; $R5 on return: empty when the new program confirmed, otherwise "ended" or "silent".
Function AwaitConfirmation
  StrCpy $R5 "ended"
  FileOpen $R0 "$INSTDIR\${QOVA_PENDING}" w
  FileClose $R0
  ; STARTUPINFOW (104 bytes, cb first) and PROCESS_INFORMATION.
  System::Call '*(i 104, &i100) p .R1'
  System::Call '*(p 0, p 0, i 0, i 0) p .R2'
  System::Call 'kernel32::CreateProcessW(w "$INSTDIR\${PROGRAM}", w `"$INSTDIR\${PROGRAM}"`, p 0, p 0, i 0, i 0, p 0, p 0, p R1, p R2) i .R0'
  ${If} $R0 != 0
    System::Call '*$R2(p .R3, p .R4)'
    System::Call 'kernel32::CloseHandle(p R4)'
    System::Call 'kernel32::GetTickCount() i .R8'
    ${Do}
      ${IfNot} ${FileExists} "$INSTDIR\${QOVA_PENDING}"
        StrCpy $R5 ""
        ${Break}
      ${EndIf}
      System::Call 'kernel32::WaitForSingleObject(p R3, i 100) i .R7'
      ${If} $R7 == 0
        ; It may have confirmed just before it ended (closed by hand).
        ${IfNot} ${FileExists} "$INSTDIR\${QOVA_PENDING}"
          StrCpy $R5 ""
        ${EndIf}
        ${Break}
      ${EndIf}
      System::Call 'kernel32::GetTickCount() i .R9'
      IntOp $R9 $R9 - $R8
      ${If} $R9 >= ${QOVA_CONFIRM_MS}
        ; Silent: it would keep the running instance's place from the program that
        ; comes back.
        System::Call 'kernel32::TerminateProcess(p R3, i 1)'
        System::Call 'kernel32::WaitForSingleObject(p R3, i 5000)'
        StrCpy $R5 "silent"
        ${Break}
      ${EndIf}
    ${Loop}
    System::Call 'kernel32::CloseHandle(p R3)'
  ${EndIf}
  System::Free $R1
  System::Free $R2
FunctionEnd

; Starts the new program and, unless it confirms, puts the previous one back and starts it.
Function StartUpdatedProgram
  Delete "$INSTDIR\${QOVA_FAILED}"
  ${IfNot} ${FileExists} "$INSTDIR\${QOVA_PREVIOUS}"
    ; Nothing to go back to (the first install through /UPDATE).
    Exec '"$INSTDIR\${PROGRAM}"'
    Return
  ${EndIf}
  Call AwaitConfirmation
  ${If} $R5 == ""
    Delete "$INSTDIR\${QOVA_PREVIOUS}"
    Return
  ${EndIf}
  Delete "$INSTDIR\${QOVA_PENDING}"
  ClearErrors
  Delete "$INSTDIR\${PROGRAM}"
  Rename "$INSTDIR\${QOVA_PREVIOUS}" "$INSTDIR\${PROGRAM}"
  ${If} ${Errors}
    CopyFiles /SILENT "$INSTDIR\${QOVA_PREVIOUS}" "$INSTDIR\${PROGRAM}"
    Delete "$INSTDIR\${QOVA_PREVIOUS}"
  ${EndIf}
  FileOpen $R0 "$INSTDIR\${QOVA_FAILED}" w
  FileWrite $R0 $R5
  FileClose $R0
  Exec '"$INSTDIR\${PROGRAM}"'
FunctionEnd

; For the uninstaller: what an update may have left beside the program (a note nobody
; has read yet, or what an update cut short by a power cut left).
!macro QOVA_REMOVE_UPDATE_FILES
  Delete "$INSTDIR\${QOVA_PREVIOUS}"
  Delete "$INSTDIR\${QOVA_PENDING}"
  Delete "$INSTDIR\${QOVA_FAILED}"
!macroend
