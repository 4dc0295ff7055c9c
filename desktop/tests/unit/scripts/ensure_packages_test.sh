#!/usr/bin/env bash
# ensure_packages (scripts/lib/common.sh) on a machine made of fakes:
#   dpkg-query  knows only the packages listed in $FAKE/installed, and exits 1
#               naming the others, as the real one does;
#   apt-get     records its arguments in $FAKE/calls, "installs" by adding to
#               $FAKE/installed, prints dpkg-like noise, fails when
#               $FAKE/apt-fails exists;
#   sudo        runs its command when $FAKE/sudo-ok exists, otherwise answers
#               like a sudo that wants a password (the case no-sudo has none);
#   id          says uid $FAKE_UID.
# Each case runs ensure_packages in a fresh bash under `set -euo pipefail`, as
# scripts/run and scripts/test do, and checks status, messages and calls.
#   ensure_packages_test.sh PATH/TO/common.sh
set -uo pipefail

COMMON=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

# The real tools the script may use; nothing else of the machine is on PATH,
# so that no real sudo, apt-get or dpkg-query can be reached.
TOOLS="$WORK/tools"
mkdir -p "$TOOLS"
for tool in bash sh true cat grep awk mkdir date tail head env mktemp seq dirname rm printf; do
  real=$(type -P "$tool") && ln -s "$real" "$TOOLS/$tool"
done

make_fakes() {
  local bin=$1/bin
  mkdir -p "$bin"
  cat >"$bin/dpkg-query" <<'FAKE'
#!/bin/bash
shift 2   # -W -f=FORMAT
status=0
for p in "$@"; do
  if grep -qx -- "$p" "$FAKE/installed"; then
    printf '%s ii \n' "$p"
  else
    echo "dpkg-query: no packages found matching $p" >&2
    status=1
  fi
done
exit $status
FAKE
  cat >"$bin/apt-get" <<'FAKE'
#!/bin/bash
echo "apt-get $* (uid $(id -u))" >>"$FAKE/calls"
for i in $(seq 40); do echo "Selecting previously unselected package noise$i."; done
if [ "$1" = install ] && [ -e "$FAKE/apt-fails" ]; then
  echo "E: Unable to locate package ${*: -1}" >&2
  exit 100
fi
if [ "$1" = install ]; then
  for p in "$@"; do case $p in -*|install) ;; *) echo "$p" >>"$FAKE/installed" ;; esac; done
fi
exit 0
FAKE
  cat >"$bin/sudo" <<'FAKE'
#!/bin/bash
echo "sudo $*" >>"$FAKE/sudo-calls"
if [ -e "$FAKE/sudo-ok" ]; then
  [ "$1" = -n ] && shift
  FAKE_UID=0 exec "$@"
fi
echo "sudo: a password is required" >&2
exit 1
FAKE
  cat >"$bin/id" <<'FAKE'
#!/bin/bash
echo "$FAKE_UID"
FAKE
  chmod +x "$bin"/*
}

# run_case NAME UID INSTALLED WANTED [setup…]: runs ensure_packages; leaves
# status in $status, standard error in $err, the apt-get calls in $calls.
run_case() {
  name=$1
  local uid=$2 installed=$3 wanted=$4
  shift 4
  local dir="$WORK/$name"
  mkdir -p "$dir"
  make_fakes "$dir"
  printf '%s\n' $installed >"$dir/installed"
  printf '# a comment\n%s\n\n' $wanted >"$dir/packages.txt"
  : >"$dir/calls"
  local touch
  for touch in "$@"; do
    case $touch in
      no-sudo) rm "$dir/bin/sudo" ;;
      *) : >"$dir/$touch" ;;
    esac
  done
  env -i PATH="$dir/bin:$TOOLS" FAKE="$dir" FAKE_UID="$uid" UVO_LOG_DIR="$dir/logs" \
    bash -c 'set -euo pipefail; . "$1"; ensure_packages "$2"; echo "after ensure_packages"' _ "$COMMON" "$dir/packages.txt" \
    >"$dir/stdout" 2>"$dir/stderr"
  status=$?
  err=$(cat "$dir/stderr")
  calls=$(cat "$dir/calls")
  log="$dir/logs/packages.log"
  fake=$dir
}

check() {  # check DESCRIPTION COMMAND…
  local what=$1
  shift
  if ! "$@"; then
    printf 'FAIL %s: %s\n  status %s\n  stderr:\n%s\n  apt-get calls:\n%s\n' "$name" "$what" "$status" "$err" "$calls" >&2
    failures=$((failures + 1))
  fi
}
has() { grep -qF -- "$1" <<<"$2"; }

# Nothing installed, as root: says what it installs, installs all of it, keeps
# apt's output in the log it names, and the caller goes on.
run_case fresh-root 0 "" "cmake xauth dbus"
check "returns 0" test "$status" -eq 0
check "the caller goes on" grep -q "after ensure_packages" "$fake/stdout"
check "says what it installs" has "cmake xauth dbus" "$err"
check "installs every package" has "apt-get install -y --no-install-recommends cmake xauth dbus (uid 0)" "$calls"
check "updates the lists first" has "apt-get update (uid 0)" "$(head -n1 <<<"$calls")"
check "names the log" has "$log" "$err"
check "apt's output in the log" grep -q noise40 "$log"
check "not on the terminal" bash -c '! grep -q noise <<<"$1"' _ "$err"

# Some installed: only the others are asked for.
run_case some-installed 0 "cmake dbus" "cmake xauth dbus openbox"
check "returns 0" test "$status" -eq 0
check "only the missing ones" has "apt-get install -y --no-install-recommends xauth openbox (uid 0)" "$calls"

# Everything installed: no apt-get at all, nothing said.
run_case all-installed 1000 "cmake xauth" "cmake xauth"
check "returns 0" test "$status" -eq 0
check "no apt-get" test -z "$calls"
check "silent" test -z "$err"

# An ordinary user whose sudo needs no password: installs through sudo -n.
run_case sudo-nopasswd 1000 "" "cmake xauth" sudo-ok
check "returns 0" test "$status" -eq 0
check "through sudo -n" has "sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install" "$(cat "$fake/sudo-calls")"
check "as root" has "apt-get install -y --no-install-recommends cmake xauth (uid 0)" "$calls"

# An ordinary user whose sudo wants a password: sudo is never left to ask; the
# script's own message gives the line to run, and the caller stops.
run_case sudo-password 1000 "cmake" "cmake xauth dbus"
check "returns 1" test "$status" -ne 0
check "the caller stops" bash -c '! grep -q "after ensure_packages" "$1"' _ "$fake/stdout"
check "no apt-get" test -z "$calls"
check "only sudo -n was tried" bash -c '! grep -qv "^sudo -n " "$1"' _ "$fake/sudo-calls"
check "no sudo message" bash -c '! grep -q "password is required" <<<"$1"' _ "$err"
check "the exact line to run" has "sudo apt-get update && sudo apt-get install --no-install-recommends xauth dbus" "$err"

# No sudo at all: the same message.
run_case no-sudo 1000 "" "cmake" no-sudo
check "returns 1" test "$status" -ne 0
check "the exact line to run" has "apt-get install --no-install-recommends cmake" "$err"

# A failing install: fails with a message naming the log, never silently.
run_case apt-fails 0 "" "cmake nosuchpackage" apt-fails
check "returns 1" test "$status" -ne 0
check "says it failed" has "apt-get install failed" "$err"
check "names the log" has "$log" "$err"
check "shows the end of apt's output" has "Unable to locate package" "$err"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ensure_packages: all cases pass"
