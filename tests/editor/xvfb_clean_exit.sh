#!/usr/bin/env bash
# Runs on an X server: starts the editor on the X server, chooses the first language in the
# list with a click and closes the window with Esc, then waits for the program to end.
#   xvfb_clean_exit.sh EDITOR OUTDIR LIST_X LIST_Y
# Writes OUTDIR/exit.txt with the program's exit code.
# Exit codes: 0 the program ended, 2 no window appeared, 4 it did not end.
set -u
exe="$1" out="$2" lx="$3" ly="$4"
source "$(dirname "$0")/xvfb_common.sh"

moveto $((X + lx)) $((Y + ly))
xdotool click 1
wait_for 60 settled || true
# Esc needs the list to have the focus the click gives it: on a loaded machine the click may
# not have been handled yet, so Esc is pressed again while the program goes on.
ended() { ! running_child "$pid"; }
for ((i = 0; i < 3; i++)); do
  xdotool key Escape
  wait_for 30 ended && break
done
ended || exit 4
wait "$pid"
echo $? >"$out/exit.txt"
exit 0
