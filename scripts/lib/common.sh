# Shared by scripts/run and scripts/test: package set-up and the build.
# shellcheck shell=bash

UVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

say() { printf '[uvo] %s\n' "$*" >&2; }

# can_be_root: true when this process is root or has a sudo that needs no
# password; a sudo that would ask is never started.
can_be_root() {
  [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; }
}

# as_root COMMAND…: runs COMMAND as root, directly or through sudo -n;
# otherwise says what to run and returns 1.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif can_be_root; then
    sudo -n "$@"
  else
    say "needs root; run: sudo $*"
    return 1
  fi
}

# Where apt-get and dpkg write their output: thousands of lines a newcomer
# would read as trouble. Kept for the next run to look at.
UVO_LOG_DIR=${UVO_LOG_DIR:-$UVO_ROOT/build/logs}

# ensure_command COMMAND PACKAGE: installs the Debian package PACKAGE when
# COMMAND is missing (npm, for one, may come with another build of Node.js).
ensure_command() {
  command -v "$1" >/dev/null 2>&1 && return 0
  say "installing: $2 (for $1)"
  as_root apt-get update -qq || return 1
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null || return 1
}

# ensure_packages FILE…: installs the listed Debian packages that are missing,
# as root or through a sudo that needs no password (sudo -n). Says what it
# installs; when it cannot install, says what to run instead and returns 1.
ensure_packages() {
  local wanted=() missing=() pkg
  while read -r pkg; do
    pkg=${pkg%%#*}
    pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] && wanted+=("$pkg")
  done < <(cat "$@")
  [ ${#wanted[@]} -eq 0 ] && return 0
  if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    say "no dpkg-query or apt-get here (not Debian?): install these packages with the system's package manager, then run again:"
    say "  ${wanted[*]}"
    return 1
  fi
  # One dpkg-query for the whole list keeps a run with nothing to do fast. It
  # exits 1 when some package is unknown to dpkg (any package never
  # installed), which only means that package is missing.
  local installed
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null | awk '$2 ~ /^ii/ {print $1}') || true
  for pkg in "${wanted[@]}"; do
    grep -qx -- "$pkg" <<<"$installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  if ! can_be_root; then
    say "missing Debian packages: ${missing[*]}"
    say "installing them needs root; run this, then run again:"
    say "  sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}"
    return 1
  fi
  local through=""
  [ "$(id -u)" -eq 0 ] || through=" through sudo"

  local log="$UVO_LOG_DIR/packages.log"
  if ! mkdir -p "$UVO_LOG_DIR" 2>/dev/null || ! : >>"$log" 2>/dev/null; then
    log=$(mktemp "${TMPDIR:-/tmp}/uvo-packages.XXXXXX.log")
  fi
  local started=$SECONDS
  say "installing ${#missing[@]} Debian packages$through: ${missing[*]}"
  say "apt-get output: $log"
  {
    printf '== %s: apt-get install %s\n' "$(date '+%F %T')" "${missing[*]}"
  } >>"$log"
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get update >>"$log" 2>&1; then
    tail -n 20 "$log" >&2
    say "apt-get update failed (whole output: $log)"
    return 1
  fi
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    tail -n 20 "$log" >&2
    say "apt-get install failed (whole output: $log)"
    return 1
  fi
  say "installed ${#missing[@]} Debian packages in $((SECONDS - started)) s"
}

# configure_preset PRESET [extra cmake args…]: configures build/PRESET when
# it is new, when extra arguments are given, or when the presets changed
# since: their cache variables reach a build folder only through
# `cmake --preset`.
configure_preset() {
  local preset=$1
  shift
  # Every build fetches the Unicode data of its URL library with npm.
  ensure_command npm npm || return 1
  local dir="$UVO_ROOT/build/$preset"
  if [ ! -f "$dir/build.ninja" ] || [ $# -gt 0 ] || [ "$UVO_ROOT/CMakePresets.json" -nt "$dir/.uvo-presets-applied" ]; then
    cmake --preset "$preset" -S "$UVO_ROOT" "$@" >/dev/null || return 1
    touch "$dir/.uvo-presets-applied"
  fi
}

# configure_and_build PRESET [extra cmake args…]
configure_and_build() {
  configure_preset "$@" || return 1
  cmake --build "$UVO_ROOT/build/$1" || return 1
}

# build_in DIR PRESET [extra cmake args…]: configures DIR from PRESET (with
# -B DIR, so the preset's own folder stays untouched) and builds it. Configures
# every time, so that a changed UVO_APP_URL in the environment takes effect.
build_in() {
  local dir=$1 preset=$2
  shift 2
  ensure_command npm npm || return 1
  cmake --preset "$preset" -S "$UVO_ROOT" -B "$dir" "$@" >/dev/null || return 1
  cmake --build "$dir" || return 1
}

# start_virtual_display LOGDIR: starts the virtual desktop of
# scripts/lib/virtual_desktop.py (Xvfb on a free display, a session bus,
# openbox without its Alt+Space binding) with its logs in LOGDIR, exports
# DISPLAY and DBUS_SESSION_BUS_ADDRESS, and appends the starter's pid to
# UVO_STARTED_PIDS: a kill of that pid stops the whole desktop.
start_virtual_display() {
  local logdir=$1 fifo line desktop_fd display="" bus=""
  fifo="$logdir/desktop.fifo"
  rm -f "$fifo" && mkfifo "$fifo"
  /usr/bin/python3 "$UVO_ROOT/scripts/lib/virtual_desktop.py" "$logdir" >"$fifo" 2>"$logdir/desktop.log" &
  UVO_STARTED_PIDS+=("$!")
  exec {desktop_fd}<"$fifo"
  rm -f "$fifo"
  while read -r -t 60 -u "$desktop_fd" line; do
    case $line in
      DISPLAY=*) display=${line#DISPLAY=} ;;
      DBUS_SESSION_BUS_ADDRESS=*) bus=${line#DBUS_SESSION_BUS_ADDRESS=} ;;
    esac
  done
  exec {desktop_fd}<&-
  if [ -z "$display" ] || [ -z "$bus" ]; then
    say "the virtual desktop did not start; see $logdir/desktop.log"
    return 1
  fi
  export DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus"
  say "virtual desktop $DISPLAY (Xvfb, openbox, session bus)"
}
