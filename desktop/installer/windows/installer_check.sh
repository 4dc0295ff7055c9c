#!/usr/bin/env bash
# installer_check.sh WINE_RUN INSTALLER: installs Uvo silently under Wine into
# a folder of its own, checks the files, the Start-menu shortcut and the
# entry of the installed programs, then uninstalls and checks that the files,
# the shortcut, the "uvo" scheme record and the login item are gone.
set -euo pipefail
wine_run=$1
installer=$2
dir='C:\uvo-installer-check'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\@UVO_IDENTIFIER@'
fail() { echo "installer check: $*" >&2; exit 1; }
unix_path() { "$wine_run" winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
reg_has() { "$wine_run" reg.exe query "$@" >/dev/null 2>&1; }

folder=$(unix_path "$dir")
rm -rf "$folder"
"$wine_run" "$installer" /S "/D=$dir" || fail "the installer failed"
for file in uvo.exe WebView2Loader.dll uninstall.exe; do
  [ -f "$folder/$file" ] || fail "$file not installed"
done
cmp -s "$folder/WebView2Loader.dll" '@UVO_WEBVIEW2_LOADER_DLL@' || fail "WebView2Loader.dll differs from the SDK's"
programs=$(unix_path "$("$wine_run" cmd.exe /c echo %APPDATA% 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs")
[ -f "$programs/Uvo.lnk" ] || fail "no Start-menu shortcut in $programs"
reg_has "$uninstall_key" /v UninstallString || fail "no entry among the installed programs"
echo "installed into $dir: uvo.exe, WebView2Loader.dll, uninstall.exe, Start-menu shortcut"

# What Uvo writes while it runs: the scheme record, and the login item once
# the user switched launch at login on.
"$wine_run" reg.exe add 'HKCU\Software\Classes\uvo' /v 'URL Protocol' /t REG_SZ /d '' /f >/dev/null
"$wine_run" reg.exe add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Uvo /t REG_SZ /d "\"$dir\\uvo.exe\" --au-demarrage" /f >/dev/null

# _?= keeps the uninstaller in place, so that this waits for it.
"$wine_run" "$dir\\uninstall.exe" /S "_?=$dir" || fail "the uninstaller failed"
for file in uvo.exe WebView2Loader.dll; do
  [ ! -e "$folder/$file" ] || fail "$file left behind"
done
[ ! -e "$programs/Uvo.lnk" ] || fail "Start-menu shortcut left behind"
! reg_has 'HKCU\Software\Classes\uvo' || fail "scheme record left behind"
! reg_has 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Uvo || fail "login item left behind"
! reg_has "$uninstall_key" || fail "entry among the installed programs left behind"
rm -rf "$folder"
echo "uninstalled: files, shortcut, scheme record, login item and program entry removed"
