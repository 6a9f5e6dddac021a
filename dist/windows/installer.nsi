; The QOVA POS installer for Windows: a per-user install that needs no administrator.
; The build passes VERSION, PROGRAM_DIR (the built programs), OUTFILE, ICON,
; WEBVIEW2_LOADER (the WebView2 loader, shipped beside the program) and COPYRIGHT; a
; release also SIGN (scripts/authenticode-sign.sh).
;
;   setup.exe           asks only whether the program starts with the computer; a running
;                       program is to be closed by the cashier first
;   setup.exe /S        silent; a running program is closed, and started again afterwards
;   setup.exe /UPDATE   what the program's updater starts: progress only, waits for the
;                       running program to end, replaces it and starts the new one,
;                       keeping the previous one until the new one confirms it runs; the
;                       shortcuts and the start-with-the-computer choice stay as they are
;   /AUTOSTART=0|1      with /S: whether the program starts with the computer (default:
;                       as the installed program does, or yes for a first install)
;   uninstall.exe /S [/REMOVEDATA]   silent removal; with /REMOVEDATA the shop's data too

; The program is built for x86-64 only, and so is its installer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include nsDialogs.nsh

!define PRODUCT "QOVA POS"
!define IDENTIFIER "com.qovashop.pos.desktop"
!define PROGRAM "qova-pos.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\dovedod"
!define COMPANY "QOVA"
!define TECHNICIAN_SHORTCUT "Alat teknisi ${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "Pemasang ${PRODUCT}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

Var Updating

; With SIGN (the release's Authenticode signing command), the uninstaller is signed
; before it is packed into the installer, and the installer once it is written.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif
!include "${__FILEDIR__}\update_finish.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!define MUI_PAGE_CUSTOMFUNCTION_SHOW AddAutoStartBox
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE ReadAutoStartBox
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.ShopDataPage un.ShopDataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Indonesian"

!include "running_program.nsh"
!include "auto_start.nsh"
!include "webview2_runtime.nsh"
!include "shop_data.nsh"

Function .onInit
  SetShellVarContext current
  StrCpy $Updating 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Updating 1
    SetAutoClose true
  ${EndIf}
  Call ChooseAutoStart
FunctionEnd

Function SkipWhenUpdating
  ${If} $Updating == 1
    Abort
  ${EndIf}
FunctionEnd

; The program that started the update ends right after starting it; until it has, its
; file cannot be replaced. Waits up to 30 s.
Function WaitForTheProgramToEnd
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    Return
  ${EndIf}
  StrCpy $2 0
  ${Do}
    ClearErrors
    FileOpen $3 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $3
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 300
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd

Section "QOVA POS"
  ${If} $Updating == 1
    Call WaitForTheProgramToEnd
    Call KeepPreviousProgram
  ${Else}
    Call CloseRunningProgram
  ${EndIf}
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${PROGRAM_DIR}/${PROGRAM}"
  File "${PROGRAM_DIR}/qova-receipt.exe"
  File "${WEBVIEW2_LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; An update leaves the shortcuts as the shop left them: a deleted one stays deleted.
  ${If} $Updating != 1
    Call CreateShortcuts
  ${EndIf}
  Call WriteAutoStart

  ; The program writes the same link registration at every start; writing it here lets
  ; a sign-in link work before the first start.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "QOVA"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Updating == 1
    Call StartUpdatedProgram
  ${Else}
    Call RestartClosedProgram
    Call CheckWebView2Runtime
  ${EndIf}
SectionEnd

Function CreateShortcuts
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  ; A console in the install folder, where qova-receipt is at hand.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${TECHNICIAN_SHORTCUT}.lnk" "$SYSDIR\cmd.exe" "/k qova-receipt.exe --help" \
    "$SYSDIR\cmd.exe" 0 SW_SHOWNORMAL "" "${TECHNICIAN_SHORTCUT}"
FunctionEnd

Function un.onInit
  SetShellVarContext current
  Call un.ChooseShopDataRemoval
FunctionEnd

; Unless the shop asks otherwise, its data stays: its settings and PIN accounts in the
; roaming profile, the saved PIN secrets in Credential Manager and the web application's
; data.
Section "Uninstall"
  Call un.CloseRunningProgram
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\qova-receipt.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  !insertmacro QOVA_REMOVE_UPDATE_FILES
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${TECHNICIAN_SHORTCUT}.lnk"
  Call un.RemoveAutoStart
  ; Only a registration that still opens this install is removed.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${PROGRAM}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  ${If} $RemoveShopData == 1
    Call un.RemoveShopData
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
