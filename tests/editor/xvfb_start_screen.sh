#!/usr/bin/env bash
# Runs inside xvfb-run: starts the editor on the X server, takes a screenshot of its start
# screen, clicks at a point of the window and takes a screenshot of what follows.
#   xvfb_start_screen.sh EDITOR OUTDIR CLICK_X CLICK_Y
# Writes OUTDIR/start.png, OUTDIR/after.png and OUTDIR/window.txt (X Y WIDTH HEIGHT).
# Exit codes: 0 done, 2 no window appeared, 3 the screen did not change after the click.
set -u
exe="$1" out="$2" cx="$3" cy="$4"
export QT_QPA_PLATFORM=xcb
"$exe" >"$out/editor.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT

# Polls a condition every 0.2 s for at most N tries.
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

# Two screenshots in a row that agree: the window has finished painting.
settled() {
  shot "$out/a.png" && sleep 0.3 && shot "$out/b.png" && cmp -s "$out/a.png" "$out/b.png"
}

changed() {
  settled && ! cmp -s "$out/b.png" "$out/start.png"
}

poll 150 window_shown || exit 2
poll 50 settled || true
cp "$out/b.png" "$out/start.png"
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "$X $Y $WIDTH $HEIGHT" >"$out/window.txt"

xdotool mousemove --sync $((X + cx)) $((Y + cy))
xdotool click 1
poll 50 changed || exit 3
cp "$out/b.png" "$out/after.png"
exit 0
