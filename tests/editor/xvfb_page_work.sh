#!/usr/bin/env bash
# Runs on an X server, with a window manager (openbox) or without one: starts the editor, goes
# to the work screen, then works through the steps as a user does with the mouse and the
# keyboard. Input steps are sent one after the other without waiting for the screen: the
# program takes them in the order they come, as it takes a user's quick hands.
#   xvfb_page_work.sh EDITOR OUTDIR WM NEXT_X NEXT_Y STEP...
# Points are in window coordinates; WM is "openbox" or "none". Steps:
#   click X Y             a left click
#   dclick X Y            a double-click
#   type TEXT             the text typed
#   key KEYS              keys by their X names (Home, ctrl+Prior, Tab)
#   hold KEY / free KEY   a key pressed down and let go, for the steps between
#   drag X1 Y1 X2 Y2      the left button pressed at one point and let go at the other
#   full                  Alt+Enter, then the window's geometry has changed and holds still
#   shot NAME             the screen once it has settled, kept as OUTDIR/NAME with the
#                         window's X Y WIDTH HEIGHT in OUTDIR/NAME.txt
#   save X Y CAPTION TALE the save button at (X, Y), the title "pages" typed into the box named
#                         CAPTION, and the tale file TALE written
# Writes OUTDIR/window.txt (X Y WIDTH HEIGHT on the work screen).
# Exit codes: 0 done, 2 no window appeared, 3 no work screen, 4 the window manager did not
# start, 10 + N: step N (from 1) did not come to its end.
set -u
exe="$1" out="$2" wm="$3"
source "$(dirname "$0")/../xvfb_helpers.sh"
wmpid=
if [[ "$wm" == openbox ]]; then
  start_openbox "$out/openbox.log" || { end_children $wmpid; exit 4; }
fi
source "$(dirname "$0")/xvfb_common.sh"
trap 'end_children $pid $wmpid; wait $pid 2>/dev/null' EXIT

# The editor's window as it is shown now: its geometry in X, Y, WIDTH and HEIGHT.
geometry() { shown_geometry --name "Vimbra"; }
find_window() {
  dialog=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [[ -n "$dialog" ]]
}
file_written() { [[ -s "$1" ]]; }
at() { moveto $((X + $1)) $((Y + $2)); }

at "$4" "$5" && xdotool click 1
wait_for 180 changed_in "$out/start.png" "$(window_rect)" 30 || exit 3
# The work screen may take its size a little later than it shows (a window manager maximizes
# it); the keyboard is the window's once the X server says so.
wait_for 60 steady_other_than "" || true
wait_for 60 focused "$wid" || exit 3
echo "$X $Y $WIDTH $HEIGHT" >"$out/window.txt"
shift 5

n=0
while (($# > 0)); do
  n=$((n + 1))
  fail=$((10 + n))
  case "$1" in
  click) at "$2" "$3" && xdotool click 1 || exit $fail; shift 3 ;;
  dclick) at "$2" "$3" && xdotool click --repeat 2 --delay 80 1 || exit $fail; shift 3 ;;
  type) xdotool type --delay 20 "$2" || exit $fail; shift 2 ;;
  key) xdotool key "$2" || exit $fail; shift 2 ;;
  hold) xdotool keydown "$2" || exit $fail; shift 2 ;;
  free) xdotool keyup "$2" || exit $fail; shift 2 ;;
  drag)
    at "$2" "$3" && xdotool mousedown 1 || exit $fail
    for step in 1 2 3 4; do
      at $(($2 + ($4 - $2) * step / 4)) $(($3 + ($5 - $3) * step / 4)) || exit $fail
    done
    xdotool mouseup 1 || exit $fail
    shift 5 ;;
  full)
    before="$X $Y $WIDTH $HEIGHT"
    xdotool key alt+Return || exit $fail
    wait_for 60 steady_other_than "$before" || exit $fail
    shift ;;
  shot)
    # Painted anew after what came before: the window shows more than one colour and holds.
    sleep 0.5
    wait_for 60 painted || exit $fail
    cp "$out/b.png" "$out/$2"
    echo "$X $Y $WIDTH $HEIGHT" >"$out/$2.txt"
    shift 2 ;;
  save)
    at "$2" "$3" && xdotool click 1 || exit $fail
    wait_for 180 find_window "$4" || exit $fail
    # The title is typed once the box has the keyboard: keys sent before would go elsewhere.
    wait_for 180 focused "$dialog" || exit $fail
    xdotool type --delay 50 "pages" && xdotool key Return || exit $fail
    wait_for 180 file_written "$5" || exit $fail
    shift 5 ;;
  *) echo "unknown step $1" >&2; exit 9 ;;
  esac
done
exit 0
