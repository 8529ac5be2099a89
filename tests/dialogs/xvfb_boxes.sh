#!/usr/bin/env bash
# Runs on an X server, with a window manager (openbox) or without one: starts the box peer in
# MODE and waits for the box named NAME to be shown, then writes what the X server holds of it
# to OUTDIR:
#   screen.txt   the screen's width and height
#   box.txt      the box's X Y WIDTH HEIGHT on the screen, its frame included
#   props.txt    the box's window type, allowed actions and WM_TRANSIENT_FOR, and the window
#                ids of the box (box=) and of the main window (main=)
#   stack.txt    in mode "stack", after the main window has been raised twice: the program's
#                windows from the bottom of the stacking order to the top, by name
#   xvfb_boxes.sh PEER OUTDIR WM NAME MODE [ARG]
# Exit codes: 0 done, 2 the box did not show, 3 the main window was not raised, 4 the window
# manager did not start.
set -u
peer="$1" out="$2" wm="$3" name="$4"
shift 4
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
wmpid=
if [[ "$wm" == openbox ]]; then
  start_openbox "$out/openbox.log" || { end_children $wmpid; exit 4; }
fi
"$peer" "$@" >"$out/peer.log" 2>&1 &
pid=$!
trap 'end_children $pid $wmpid; wait $pid 2>/dev/null' EXIT

find_box() {
  box=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [[ -n "$box" ]]
}
wait_for 180 find_box "$name" || exit 2
wait_for 60 find_box "Box owner" || exit 2
main=$box
find_box "$name"
xdotool getdisplaygeometry >"$out/screen.txt"

# The frame a window manager has put round the box: left, right, top, bottom.
frame_extents() {
  local e
  e=$(xprop -id "$box" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',')
  [[ -n "$e" ]] || e="0 0 0 0"
  echo "$e"
}
# The box's place and size with its frame; the box may still be moved once after its mapping.
geometry() {
  local x y w h l r t b
  eval "$(xwininfo -id "$box" | sed -n \
    -e 's/.*Absolute upper-left X: *\(-*[0-9]*\).*/x=\1/p' \
    -e 's/.*Absolute upper-left Y: *\(-*[0-9]*\).*/y=\1/p' \
    -e 's/.*Width: *\([0-9]*\).*/w=\1/p' -e 's/.*Height: *\([0-9]*\).*/h=\1/p')"
  read -r l r t b <<<"$(frame_extents)"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
last=
steady() {
  local a
  a=$(geometry) || return 1
  [[ "$a" == "$last" ]] && return 0
  last="$a"
  return 1
}
# Under a window manager the frame comes a little after the mapping.
framed() { [[ "$wm" != openbox ]] || xprop -id "$box" _NET_FRAME_EXTENTS 2>/dev/null | grep -q =; }
wait_for 60 framed || true
wait_for 60 steady || true
echo "$last" >"$out/box.txt"
{
  xprop -id "$box" _NET_WM_WINDOW_TYPE _NET_WM_ALLOWED_ACTIONS WM_TRANSIENT_FOR 2>&1
  echo "box=$box"
  echo "main=$main"
} >"$out/props.txt"

if [[ "${1:-}" == stack ]]; then
  dir="$2"
  wait_for 60 find_box "Box 2" || exit 2
  : >"$dir/raise"
  raised() { [[ -e "$dir/raised" ]]; }
  wait_for 60 raised || exit 3
  # The program's windows among the root's children, bottom first. Qt maps a window inside no
  # parent of its own without a window manager, so its id is the root's child.
  stacking() {
    local ids id order=""
    ids=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | tac)
    for id in $ids; do
      case "$(xdotool getwindowname "$id" 2>/dev/null)" in
      "Box owner") order+="main " ;;
      "Box 1") order+="first " ;;
      "Box 2") order+="second " ;;
      esac
    done
    echo "$order"
  }
  # The boxes come back over the main window at once; wait for it with a deadline.
  above() { [[ "$(stacking)" == *"main first second "* ]]; }
  wait_for 30 above || true
  stacking >"$out/stack.txt"
fi
exit 0
