#!/usr/bin/env bash
# Runs on an X server: starts the editor on the X server, takes a screenshot of its start
# screen, clicks at a point of the window and takes a screenshot of what follows.
#   xvfb_start_screen.sh EDITOR OUTDIR CLICK_X CLICK_Y
# Writes OUTDIR/start.png, OUTDIR/after.png and OUTDIR/window.txt (X Y WIDTH HEIGHT).
# Exit codes: 0 done, 2 no window appeared, 3 the screen did not change after the click.
set -u
exe="$1" out="$2" cx="$3" cy="$4"
source "$(dirname "$0")/xvfb_common.sh"
echo "$X $Y $WIDTH $HEIGHT" >"$out/window.txt"

moveto $((X + cx)) $((Y + cy))
xdotool click 1
wait_for 60 changed_from "$out/start.png" || exit 3
cp "$out/b.png" "$out/after.png"
exit 0
