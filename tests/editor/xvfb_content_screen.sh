#!/usr/bin/env bash
# Runs on an X server: starts the editor on the X server and works its content screen step by
# step, as a user does, keeping a screenshot after each step.
#   xvfb_content_screen.sh EDITOR OUTDIR STEP...
# Each step is a word and its arguments, points in window coordinates:
#   click X Y NAME        a left click
#   dblclick X Y NAME     a double click
#   type TEXT NAME        the text typed on the keyboard
#   key KEYS NAME         keys by their X names (Return, ctrl+Home)
#   wheel X Y CLICKS NAME the mouse wheel turned down over (X, Y)
# NAME keeps the screen under that name once it has changed and settled; "-" only lets the
# screen settle. Writes OUTDIR/window.txt (X Y WIDTH HEIGHT).
# Exit codes: 0 done, 2 no window appeared, 10 + N: step N (from 1) did not change the screen.
set -u
exe="$1" out="$2"
shift 2
source "$(dirname "$0")/xvfb_common.sh"
echo "$X $Y $WIDTH $HEIGHT" >"$out/window.txt"
at() { moveto $((X + $1)) $((Y + $2)); }
last="$out/start.png"
# After a step: wait until the screen shows something new and has stopped changing (the
# thumbnails come one posted step at a time), then keep it under NAME.
keep() {
  if [[ "$1" == "-" ]]; then
    wait_for 60 settled || true
    return 0
  fi
  wait_for 60 changed_from "$last" || return 1
  sleep 0.5
  wait_for 60 settled || true
  cp "$out/b.png" "$out/$1"
  last="$out/$1"
}

n=0
while (($# > 0)); do
  n=$((n + 1))
  case "$1" in
  click) at "$2" "$3" && xdotool click 1 && keep "$4" || exit $((10 + n)); shift 4 ;;
  dblclick) at "$2" "$3" && xdotool click --repeat 2 --delay 60 1 && keep "$4" || exit $((10 + n)); shift 4 ;;
  type) xdotool type --delay 50 "$2" && keep "$3" || exit $((10 + n)); shift 3 ;;
  key) xdotool key "$2" && keep "$3" || exit $((10 + n)); shift 3 ;;
  wheel) at "$2" "$3" && xdotool click --repeat "$4" --delay 50 5 && keep "$5" || exit $((10 + n)); shift 5 ;;
  *) echo "unknown step $1" >&2; exit 9 ;;
  esac
done
exit 0
