#!/usr/bin/env bash
# Runs on an X server: starts the editor on the X server, goes to the work screen, places a
# figure by double-clicking its word, finds it on the canvas and drags it by DX, DY, with a
# screenshot after each step.
#   xvfb_work_screen.sh EDITOR OUTDIR NEXT_X NEXT_Y ITEM_X ITEM_Y DX DY
# (points in window coordinates). Writes OUTDIR/work.png, figure.png, moved.png and
# OUTDIR/drag.txt: the screen points the figure was dragged from and to.
# Exit codes: 0 done, 2 no window appeared, 3, 4 or 5: the screen did not change after a step.
set -u
exe="$1" out="$2"
source "$(dirname "$0")/xvfb_common.sh"
at() { moveto $((X + $1)) $((Y + $2)); }

at "$3" "$4" && xdotool click 1
wait_for 60 changed_from "$out/start.png" || exit 3
cp "$out/b.png" "$out/work.png"

at "$5" "$6" && xdotool click --repeat 2 --delay 60 1
wait_for 60 changed_from "$out/work.png" || exit 4
cp "$out/b.png" "$out/figure.png"

# The canvas lies between the left panel (198 pixels) and the tool column (64), above the page
# text (122), the splitter (7) and the page strip (50): the figure is what changed there.
cw=$((WIDTH - 198 - 64)) ch=$((HEIGHT - 179))
box=$(convert "$out/work.png" "$out/figure.png" -crop "${cw}x${ch}+$((X + 198))+$Y" +repage \
  -compose difference -composite -colorspace gray -threshold 10% -format "%@" info:)
[[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || exit 4
fx=$((198 + BASH_REMATCH[3] + BASH_REMATCH[1] / 2)) fy=$((BASH_REMATCH[4] + BASH_REMATCH[2] / 2))
echo "$((X + fx)) $((Y + fy)) $((X + fx + $7)) $((Y + fy + $8))" >"$out/drag.txt"
at "$fx" "$fy" && xdotool mousedown 1
for step in 1 2 3 4; do
  at $((fx + $7 * step / 4)) $((fy + $8 * step / 4))
  sleep 0.05
done
xdotool mouseup 1
wait_for 60 changed_from "$out/figure.png" || exit 5
cp "$out/b.png" "$out/moved.png"
exit 0
