# scripts/run --windows: the Windows build under Wine, as a user gets it.
# Builds the windows-release preset in build/run-windows (uvo.exe and its
# installer), installs it silently into a Wine prefix of its own
# (build/run-windows/session/wine-prefix) and starts the installed uvo.exe.
# Wine has no WebView2 Runtime, so Uvo shows its dialog saying where to get
# it, then stops with the set-up error. Without a display it starts a virtual
# one, takes a screenshot of the dialog, answers it and reports the outcome.
# shellcheck shell=bash

run_windows() {
  local build="$UVO_ROOT/build/run-windows" session prefix wine installer local_app_data exe status dialog
  say "building uvo.exe and its installer in build/run-windows (windows-release)"
  build_in "$build" windows-release
  installer=$(ls "$build"/uvo-*-setup.exe 2>/dev/null | head -n 1)
  [ -n "$installer" ] || { say "no installer in $build"; return 1; }
  say "installer: $installer"

  session="$build/session"
  mkdir -p "$session"
  prefix="$session/wine-prefix"
  wine=$(sed -n 's/^UVO_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

  local headless=0
  if [ -z "${DISPLAY:-}" ]; then
    headless=1
    start_virtual_display "$session"
  fi
  if [ ! -e "$prefix/.uvo-ready" ]; then
    say "making the Wine prefix $prefix"
    "$wine" wineboot.exe --init >/dev/null 2>&1
    touch "$prefix/.uvo-ready"
  fi
  "$wine" "$installer" /S || { say "the installer failed"; return 1; }
  local_app_data=$("$wine" cmd.exe /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
  exe="$local_app_data\\Programs\\Uvo\\uvo.exe"
  say "installed $exe"

  "$wine" "$exe" "$@" 2>"$session/uvo.stderr" &
  local uvo_pid=$!
  UVO_STARTED_PIDS+=("$uvo_pid")
  say "Uvo started under Wine (pid $uvo_pid)"

  if [ "$headless" = 1 ]; then
    dialog=
    for _ in $(seq 300); do
      dialog=$(xdotool search --name '^Uvo$' 2>/dev/null | head -n 1) && [ -n "$dialog" ] && break
      kill -0 "$uvo_pid" 2>/dev/null || break
      sleep 0.1
    done
    sleep 1
    local shot="$session/screenshot.png"
    if import -window root "$shot" 2>/dev/null; then
      say "screenshot: $shot"
    else
      say "no screenshot (import failed)"
    fi
    if [ -n "$dialog" ]; then
      xdotool key --window "$dialog" Return 2>/dev/null || true
      say "answered Uvo's dialog"
    fi
  fi

  set +e
  wait "$uvo_pid"
  status=$?
  set -e
  if [ -s "$session/uvo.stderr" ]; then
    say "Uvo's standard error:"
    cat "$session/uvo.stderr" >&2
  fi
  say "Uvo ended (status $status)"
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  return "$status"
}
