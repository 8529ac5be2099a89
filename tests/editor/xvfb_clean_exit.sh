#!/usr/bin/env bash
# Runs inside xvfb-run: starts the editor on the X server, chooses the first language in the
# list with a click and closes the window with Esc, then waits for the program to end.
#   xvfb_clean_exit.sh EDITOR OUTDIR LIST_X LIST_Y
# Writes OUTDIR/exit.txt with the program's exit code.
# Exit codes: 0 the program ended, 2 no window appeared, 4 it did not end.
set -u
exe="$1" out="$2" lx="$3" ly="$4"
source "$(dirname "$0")/xvfb_common.sh"

xdotool mousemove --sync $((X + lx)) $((Y + ly))
xdotool click 1
sleep 0.5
xdotool key Escape
for ((i = 0; i < 150; i++)); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo $? >"$out/exit.txt"
    exit 0
  fi
  sleep 0.2
done
exit 4
