#!/usr/bin/env bash
# Runs on an X server: starts the editor on the X server, goes to the work screen, places a
# figure by double-clicking its word, finds it on the canvas and drags it by DX, DY, with a
# screenshot after each step.
#   xvfb_work_screen.sh EDITOR OUTDIR NEXT_X NEXT_Y ITEM_X ITEM_Y DX DY
# (points in window coordinates; the drag is longer than half the figure, so that the figure
# leaves the point it was taken at). Writes OUTDIR/work.png, figure.png, moved.png and
# OUTDIR/drag.txt: the screen points the figure was dragged from and to.
# Exit codes: 0 done, 2 no window appeared, 3 no work screen, 4 no figure on the canvas, 5 the
# figure did not come to the drop point.
set -u
exe="$1" out="$2" dx="$7" dy="$8"
source "$(dirname "$0")/xvfb_common.sh"
at() { moveto $((X + $1)) $((Y + $2)); }

# The work screen takes the start screen's place: much of the window changes.
at "$3" "$4" && xdotool click 1
wait_for 180 changed_in "$out/start.png" "$(window_rect)" 30 || exit 3
cp "$out/b.png" "$out/work.png"

# The canvas lies between the left panel (198 pixels) and the tool column (64), above the page
# text (122), the splitter (7) and the page strip (50): the figure is what changes there. The
# page strip's thumbnail follows a moment later and is not looked at.
cw=$((WIDTH - 198 - 64)) ch=$((HEIGHT - 179))
canvas="${cw}x${ch}+$((X + 198))+$Y"
at "$5" "$6" && xdotool click --repeat 2 --delay 60 1
wait_for 180 changed_box "$out/work.png" "$canvas" || exit 4
cp "$out/b.png" "$out/figure.png"
# In canvas coordinates: the figure's centre, and where the drag leaves it.
cx=$((BASH_REMATCH[3] + BASH_REMATCH[1] / 2)) cy=$((BASH_REMATCH[4] + BASH_REMATCH[2] / 2))
px=$((cx + dx)) py=$((cy + dy))
fx=$((198 + cx)) fy=$cy
echo "$((X + fx)) $((Y + fy)) $((X + fx + dx)) $((Y + fy + dy))" >"$out/drag.txt"

# What differs from the empty canvas covers point (X, Y) of the canvas.
covers() {
  (($1 >= BASH_REMATCH[3] && $1 < BASH_REMATCH[3] + BASH_REMATCH[1] &&
    $2 >= BASH_REMATCH[4] && $2 < BASH_REMATCH[4] + BASH_REMATCH[2]))
}
# The drag has been handled to its end: the figure lies on the drop point and its old place
# shows the empty page again. A busy program may show the figure on its way for a while.
figure_moved() { changed_box "$out/work.png" "$canvas" && covers "$px" "$py" && ! covers "$cx" "$cy"; }
at "$fx" "$fy" && xdotool mousedown 1
for step in 1 2 3 4; do
  at $((fx + dx * step / 4)) $((fy + dy * step / 4))
  sleep 0.05
done
xdotool mouseup 1
wait_for 180 figure_moved || exit 5
cp "$out/b.png" "$out/moved.png"
exit 0
