#!/usr/bin/env bash
# Runs on an X server: starts COMMAND (another user's program, through setpriv) and waits for a
# window whose whole name matches the extended regular expression NAME; the names of the
# windows then shown go to OUT/windows.txt, one a line, what the program said to
# OUT/program.log.
#   xvfb_other_user.sh OUT NAME COMMAND [ARG...]
# Exit codes: 0 such a window showed, 2 none did within the deadline.
set -u
out="$1" name="$2"
shift 2
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
"$@" >"$out/program.log" 2>&1 &
pid=$!
trap 'end_children $pid' EXIT
named() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    xdotool getwindowname "$w" 2>/dev/null
  done >"$out/windows.txt"
  grep -qxE -- "$name" "$out/windows.txt"
}
wait_for 180 named || exit 2
exit 0
