; What the uninstaller removes when the shop asks for it (a computer sold or handed on):
; the roaming folder (printer settings, window state, the PIN list), the local folder
; (the web profile with the cashier's session, the log) and the PIN secrets in
; Credential Manager. Unasked, all of it stays, so that a reinstall finds the shop as it was.

!define SHOP_DATA_TEXT "Hapus juga data toko di komputer ini"
!define SHOP_DATA_NOTE "Setelan printer, daftar PIN beserta PIN yang tersimpan, sesi web kasir dan catatan program di komputer ini ikut dihapus. Biarkan kosong bila QOVA POS akan dipasang lagi."
; Every PIN secret is filed under a target name ending in this.
!define PIN_TARGET_SUFFIX ".${IDENTIFIER}.pin"
!define CRED_TYPE_GENERIC 1

Var RemoveShopData
Var ShopDataBox

Function un.ChooseShopDataRemoval
  StrCpy $RemoveShopData 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveShopData 1
  ${EndIf}
FunctionEnd

Function un.ShopDataPage
  !insertmacro MUI_HEADER_TEXT "Data toko" "Pilih apakah data toko ikut dihapus."
  nsDialogs::Create 1018
  Pop $R0
  ${If} $R0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 36u "${SHOP_DATA_NOTE}"
  Pop $R0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "${SHOP_DATA_TEXT}"
  Pop $ShopDataBox
  ${If} $RemoveShopData == 1
    ${NSD_Check} $ShopDataBox
  ${EndIf}
  ; The one choice on the page: Space ticks it, Enter goes on.
  ${NSD_SetFocus} $ShopDataBox
  nsDialogs::Show
FunctionEnd

Function un.ShopDataPageLeave
  ${NSD_GetState} $ShopDataBox $R0
  ${If} $R0 == ${BST_CHECKED}
    StrCpy $RemoveShopData 1
  ${Else}
    StrCpy $RemoveShopData 0
  ${EndIf}
FunctionEnd

; The web engine's helper processes may hold files of the profile for a moment after
; the program has ended; a folder is tried again for up to 10 s.
!macro REMOVE_FOLDER BASE
  ${If} "${BASE}" != ""
    StrCpy $R7 20
    ${Do}
      RMDir /r "${BASE}\${IDENTIFIER}"
      ${IfNot} ${FileExists} "${BASE}\${IDENTIFIER}\*.*"
      ${OrIf} $R7 <= 0
        ${Break}
      ${EndIf}
      IntOp $R7 $R7 - 1
      Sleep 500
    ${Loop}
  ${EndIf}
!macroend

; Only generic credentials whose target ends in our suffix go: other programs' entries,
; even with similar names, stay.
Function un.RemovePinSecrets
  StrLen $R6 "${PIN_TARGET_SUFFIX}"
  System::Call 'advapi32::CredEnumerateW(p 0, i 0, *i .R1, *p .R2) i .R0'
  ${If} $R0 == 0
    Return
  ${EndIf}
  StrCpy $R3 0
  ${DoWhile} $R3 < $R1
    IntOp $R4 $R3 * 8
    IntPtrOp $R4 $R2 + $R4
    System::Call '*$R4(p .R5)'
    System::Call '*$R5(i .R7, i .R8, w .R9)'
    StrCpy $R4 $R9 "" -$R6
    ${If} $R8 == ${CRED_TYPE_GENERIC}
    ${AndIf} $R4 S== "${PIN_TARGET_SUFFIX}"
      System::Call 'advapi32::CredDeleteW(w R9, i ${CRED_TYPE_GENERIC}, i 0) i .R0'
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${Loop}
  System::Call 'advapi32::CredFree(p R2)'
FunctionEnd

Function un.RemoveShopData
  !insertmacro REMOVE_FOLDER "$APPDATA"
  !insertmacro REMOVE_FOLDER "$LOCALAPPDATA"
  Call un.RemovePinSecrets
FunctionEnd
