#!/usr/bin/env bash
# Runs inside xvfb-run: starts the editor on the X server, goes to the work screen, places a
# figure by double-clicking its word, finds it on the canvas and drags it by DX, DY, with a
# screenshot after each step.
#   xvfb_work_screen.sh EDITOR OUTDIR NEXT_X NEXT_Y ITEM_X ITEM_Y DX DY
# (points in window coordinates). Writes OUTDIR/work.png, figure.png, moved.png and
# OUTDIR/drag.txt: the screen points the figure was dragged from and to.
# Exit codes: 0 done, 2 no window appeared, 3, 4 or 5: the screen did not change after a step.
set -u
exe="$1" out="$2"
export QT_QPA_PLATFORM=xcb
"$exe" >"$out/editor.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT

poll() {
  local tries="$1"
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}
window_shown() {
  wid=$(xdotool search --onlyvisible --name "Vimbra" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]]
}
shot() { import -window root "$1" 2>/dev/null; }
settled() {
  shot "$out/a.png" && sleep 0.3 && shot "$out/b.png" && cmp -s "$out/a.png" "$out/b.png"
}
# The screen settled on something other than the last saved picture.
changed_from() {
  settled && ! cmp -s "$out/b.png" "$1"
}
at() { xdotool mousemove --sync $((X + $1)) $((Y + $2)); }

poll 150 window_shown || exit 2
poll 50 settled || true
cp "$out/b.png" "$out/start.png"
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "$X $Y" >"$out/window.txt"

at "$3" "$4" && xdotool click 1
poll 50 changed_from "$out/start.png" || exit 3
cp "$out/b.png" "$out/work.png"

at "$5" "$6" && xdotool click --repeat 2 --delay 60 1
poll 50 changed_from "$out/work.png" || exit 4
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
poll 50 changed_from "$out/figure.png" || exit 5
cp "$out/b.png" "$out/moved.png"
exit 0
