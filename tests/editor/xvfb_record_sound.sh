#!/usr/bin/env bash
# Runs inside xvfb-run: starts the editor, goes to the work screen, picks the record tool,
# clicks the page speaker, records two seconds in the recording dialog and keeps them, then
# saves the tale under the title "spoken".
#   xvfb_record_sound.sh EDITOR OUTDIR NEXT_X NEXT_Y REC_X REC_Y SPK_X SPK_Y SAVE_X SAVE_Y
# (points in window coordinates). Exit codes: 0 done, 2 no window appeared, 3 no work screen,
# 6 no recording dialog, 7 the dialog did not close, 8 no title box.
set -u
exe="$1" out="$2"
source "$(dirname "$0")/xvfb_common.sh"
at() { xdotool mousemove --sync $((X + $1)) $((Y + $2)); }
find_window() {
  dialog=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [[ -n "$dialog" ]]
}
gone() { ! find_window "$1"; }

at "$3" "$4" && xdotool click 1
poll 50 changed_from "$out/start.png" || exit 3
at "$5" "$6" && xdotool click 1
sleep 0.3
at "$7" "$8" && xdotool click 1
poll 50 find_window "Sound recorder" || exit 6
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
# The record button (5, 8, 60 x 50) and the keep button (209, 8, 60 x 50) of the dialog.
xdotool mousemove --sync $((DX + 35)) $((DY + 33)) click 1
sleep 2
# The mouse is already there: a synchronous move to the same point would wait for nothing.
xdotool click 1
sleep 1
shot "$out/recorded.png"
xdotool mousemove --sync $((DX + 239)) $((DY + 33)) click 1
poll 100 gone "Sound recorder" || exit 7

at "$9" "${10}" && xdotool click 1
poll 50 find_window "Saving tale" || exit 8
sleep 0.3
xdotool type --delay 50 "spoken"
xdotool key Return
sleep 1
shot "$out/saved.png"
exit 0
