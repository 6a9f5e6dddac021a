; QOVA POS needs Microsoft's WebView2 Runtime; Windows 11 has it, Windows 10 LTSC and
; older images may not. Found where Microsoft says to look: a version ("pv") that is
; neither empty nor 0.0.0.0 under the runtime's client key, machine-wide (64- and
; 32-bit views) or for this user. The install goes on either way.

!define WEBVIEW2_CLIENT_KEY "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define WEBVIEW2_MISSING_TEXT "Microsoft Edge WebView2 Runtime belum terpasang di komputer ini. QOVA POS membutuhkannya dan tidak bisa dibuka tanpanya.$\r$\n$\r$\nBuka halaman unduhan WebView2 Runtime sekarang?"

!macro WEBVIEW2_VERSION_FOUND ROOT VIEW
  ${If} $R0 == 0
    SetRegView ${VIEW}
    ReadRegStr $R1 ${ROOT} "SOFTWARE\${WEBVIEW2_CLIENT_KEY}" "pv"
    ${If} $R1 != ""
    ${AndIf} $R1 != "0.0.0.0"
      StrCpy $R0 1
    ${EndIf}
  ${EndIf}
!macroend

; $R0 = 1 when the runtime is there.
Function FindWebView2Runtime
  StrCpy $R0 0
  !insertmacro WEBVIEW2_VERSION_FOUND HKLM 64
  !insertmacro WEBVIEW2_VERSION_FOUND HKLM 32
  !insertmacro WEBVIEW2_VERSION_FOUND HKCU 64
  SetRegView default
FunctionEnd

Function CheckWebView2Runtime
  Call FindWebView2Runtime
  ${If} $R0 == 0
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "${WEBVIEW2_MISSING_TEXT}" /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_DOWNLOAD_PAGE}"
  done:
  ${EndIf}
FunctionEnd
