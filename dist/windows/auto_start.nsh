; "Start with the computer": an entry under the user's Run key. The entry itself is the
; record of the choice, so an update, which asks nothing, keeps what the shop chose.

!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "${PRODUCT}"
!define AUTO_START_TEXT "Jalankan QOVA POS saat komputer menyala"

Var AutoStart
Var AutoStartBox

Function ChooseAutoStart
  ; A first install starts with the computer; over an installed program, its choice holds.
  StrCpy $AutoStart 1
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
    ClearErrors
    ReadRegStr $R0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} ${Errors}
      StrCpy $AutoStart 0
    ${EndIf}
  ${EndIf}
  ${If} $Updating != 1
    ${GetParameters} $R1
    ClearErrors
    ${GetOptions} $R1 "/AUTOSTART=" $R2
    ${IfNot} ${Errors}
      ${If} $R2 == 0
        StrCpy $AutoStart 0
      ${ElseIf} $R2 == 1
        StrCpy $AutoStart 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; The box sits on the welcome page, under its text.
Function AddAutoStartBox
  ${NSD_CreateCheckbox} 120u 150u 195u 12u "${AUTO_START_TEXT}"
  Pop $AutoStartBox
  SetCtlColors $AutoStartBox "${MUI_TEXTCOLOR}" "${MUI_BGCOLOR}"
  ${If} $AutoStart == 1
    ${NSD_Check} $AutoStartBox
  ${EndIf}
FunctionEnd

Function ReadAutoStartBox
  ${NSD_GetState} $AutoStartBox $R0
  ${If} $R0 == ${BST_CHECKED}
    StrCpy $AutoStart 1
  ${Else}
    StrCpy $AutoStart 0
  ${EndIf}
FunctionEnd

Function WriteAutoStart
  ${If} $AutoStart == 1
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${PROGRAM}"'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
FunctionEnd

; Only an entry that starts this install goes.
Function un.RemoveAutoStart
  ReadRegStr $R0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $R0 == '"$INSTDIR\${PROGRAM}"'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
FunctionEnd
