#!/usr/bin/env bash
# Runs on an X server: with a window manager (openbox) or without one, starts the editor, goes
# to the work screen, then presses Alt+Enter twice, waiting after each press for the window's
# geometry to settle.
#   xvfb_full_screen.sh EDITOR OUTDIR NEXT_X NEXT_Y WM [ARG]
# (points in window coordinates; WM is "openbox" or "none"; ARG is given to the editor). With
# NEXT_X "-" the editor stays on its start screen. Writes OUTDIR/geometry.txt: the screen's
# size, then the window's X Y WIDTH HEIGHT on the work screen (or the start screen), after the
# first press and after the second, one a line.
# Exit codes: 0 done, 2 no window appeared, 3 the screen did not change after the next button,
# 4 the window manager did not start.
set -u
exe="$1" out="$2" wm="$5"
source "$(dirname "$0")/../xvfb_helpers.sh"
wmpid=
if [[ "$wm" == openbox ]]; then
  start_openbox "$out/openbox.log" || { end_children $wmpid; exit 4; }
fi
if [[ -n "${6:-}" ]]; then
  printf '#!/bin/bash\nexec %q %q\n' "$exe" "$6" >"$out/editor-with-arg"
  chmod +x "$out/editor-with-arg"
  exe="$out/editor-with-arg"
fi
source "$(dirname "$0")/xvfb_common.sh"
trap 'end_children $pid $wmpid; wait $pid 2>/dev/null' EXIT

# The editor's window as it is shown now; the window may be made anew when its frame changes.
geometry() { shown_geometry --name "Vimbra"; }
start="$X $Y $WIDTH $HEIGHT"
xdotool getdisplaygeometry >"$out/geometry.txt"

if [[ "$3" != - ]]; then
  moveto $((X + $3)) $((Y + $4)) && xdotool click 1
  wait_for 60 changed_from "$out/start.png" || exit 3
fi
# The work screen may take its size a little later than it shows.
wait_for 60 steady_other_than "" || true
work="$steady"
echo "$work" >>"$out/geometry.txt"
xdotool key alt+Return
wait_for 60 steady_other_than "$work" || true
echo "$steady" >>"$out/geometry.txt"
full="$steady"
xdotool key alt+Return
wait_for 60 steady_other_than "$full" || true
echo "$steady" >>"$out/geometry.txt"
exit 0
