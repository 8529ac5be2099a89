#!/usr/bin/env bash
# Runs inside xvfb-run: starts the editor on the X server, opens the content screen and its
# figure manager, shows the current figure in the image editor, clicks it with the fill tool
# and saves it with OK, with a screenshot after each step.
#   xvfb_content_screen.sh EDITOR OUTDIR ADDIN_X ADDIN_Y FIG_X FIG_Y SHOW_X SHOW_Y \
#                          FILL_X FILL_Y PICTURE_X PICTURE_Y OK_X OK_Y
# (points in window coordinates). Writes OUTDIR/addin.png, grid.png, editor.png, filled.png
# and saved.png, and OUTDIR/window.txt (X Y WIDTH HEIGHT).
# Exit codes: 0 done, 2 no window appeared, 3 to 7: the screen did not change after a step.
set -u
exe="$1" out="$2"
source "$(dirname "$0")/xvfb_common.sh"
echo "$X $Y $WIDTH $HEIGHT" >"$out/window.txt"
at() { xdotool mousemove --sync $((X + $1)) $((Y + $2)); }
click() { at "$1" "$2" && xdotool click 1; }
# After a step: wait until the screen shows something new and has stopped changing (the
# thumbnails come one posted step at a time), then keep it under NAME.
step() {
  poll 50 changed_from "$1" || return 1
  sleep 0.5
  poll 50 settled || true
  cp "$out/b.png" "$out/$2"
}

click "$3" "$4" && step "$out/start.png" addin.png || exit 3
click "$5" "$6" && step "$out/addin.png" grid.png || exit 4
click "$7" "$8" && step "$out/grid.png" editor.png || exit 5
click "$9" "${10}"
sleep 0.3
click "${11}" "${12}" && step "$out/editor.png" filled.png || exit 6
click "${13}" "${14}" && step "$out/filled.png" saved.png || exit 7
exit 0
