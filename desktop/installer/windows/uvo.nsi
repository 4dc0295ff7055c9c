; The Windows installer of Uvo: per user, no administrator rights.
;
; Installs uvo.exe and WebView2Loader.dll into
; %LOCALAPPDATA%\Programs\Uvo, a Start-menu shortcut, and the entry of the
; system's list of installed programs (under HKEY_CURRENT_USER). The
; uninstaller removes those, the "uvo" URL-scheme record that Uvo writes at
; every start, and the login item (the "Uvo" value of the Run key) when the
; user switched launch at login on; the user's data (RoamingAppData and
; LocalAppData\<identifier>) stays. The WebView2 Runtime is not bundled: see
; the README's Windows section.
;
; makensis -DUVO_PRODUCT_NAME=Uvo -DUVO_VERSION=0.1.0 -DUVO_IDENTIFIER=app.uvo.desktop
;          -DUVO_EXE=…\uvo.exe -DUVO_LOADER=…\WebView2Loader.dll
;          -DUVO_ICON=…\icon.ico -DUVO_OUTPUT=…\uvo-0.1.0-setup.exe uvo.nsi

; uvo.exe is x86-64: so is the installer, which then runs where a 64-bit
; Wine has no 32-bit side.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

; No legal notice, as in the version information of uvo.exe.
!pragma warning disable 9100

!include "MUI2.nsh"

!define UVO_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${UVO_IDENTIFIER}"

Name "${UVO_PRODUCT_NAME}"
OutFile "${UVO_OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\${UVO_PRODUCT_NAME}"
InstallDirRegKey HKCU "${UVO_UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${UVO_VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${UVO_PRODUCT_NAME}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation d'Uvo"
VIAddVersionKey /LANG=1036 "FileVersion" "${UVO_VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${UVO_VERSION}"

!define MUI_ICON "${UVO_ICON}"
!define MUI_UNICON "${UVO_ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\uvo.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Section "${UVO_PRODUCT_NAME}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=uvo.exe" "${UVO_EXE}"
  File "/oname=WebView2Loader.dll" "${UVO_LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${UVO_PRODUCT_NAME}.lnk" "$INSTDIR\uvo.exe" "" "$INSTDIR\uvo.exe" 0

  WriteRegStr HKCU "${UVO_UNINSTALL_KEY}" "DisplayName" "${UVO_PRODUCT_NAME}"
  WriteRegStr HKCU "${UVO_UNINSTALL_KEY}" "DisplayVersion" "${UVO_VERSION}"
  WriteRegStr HKCU "${UVO_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uvo.exe,0"
  WriteRegStr HKCU "${UVO_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UVO_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UVO_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UVO_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UVO_UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The scheme record, written by Uvo at every start.
  DeleteRegKey HKCU "Software\Classes\uvo"
  ; The login item, per user; a machine-wide one (written by an elevated
  ; Uvo) needs the same removal with administrator rights.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${UVO_PRODUCT_NAME}"
  Delete "$SMPROGRAMS\${UVO_PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\uvo.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UVO_UNINSTALL_KEY}"
SectionEnd
