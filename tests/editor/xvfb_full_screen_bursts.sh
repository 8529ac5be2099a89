#!/usr/bin/env bash
# Runs on an X server: with a window manager (openbox) or without one, starts the editor, goes
# to the work screen, then sends bursts of Alt+Enter presses, each burst as fast as xdotool
# types, and after each waits for the window to show the state that the presses so far ask
# for: the work screen's window as it was after an even number, the whole screen after an odd
# one. With BUSY "busy" the editor runs on one processor that a loop keeps busy meanwhile.
#   xvfb_full_screen_bursts.sh EDITOR OUTDIR NEXT_X NEXT_Y WM BUSY BURST...
# (points in window coordinates; WM is "openbox" or "none", BUSY "busy" or "idle"). Writes
# OUTDIR/bursts.txt: the work screen's window as X Y WIDTH HEIGHT, then per burst its presses
# and the window after it, "unmapped" when none is shown.
# Exit codes: 0 done, 2 no window appeared, 3 the screen did not change after the next button,
# 4 the window manager did not start.
set -u
exe="$1" out="$2" nx="$3" ny="$4" wm="$5" busy="$6"
shift 6
source "$(dirname "$0")/../xvfb_helpers.sh"
wmpid= loop=
if [[ "$wm" == openbox ]]; then
  start_openbox "$out/openbox.log" || { end_children $wmpid; exit 4; }
fi
if [[ "$busy" == busy ]]; then
  # The last processor this process may use, shared with a loop that never waits.
  cpu=$(taskset -pc $$ | sed 's/.*: *//; s/.*[,-]//')
  taskset -c "$cpu" bash -c 'while :; do :; done' &
  loop=$!
  printf '#!/bin/bash\nexec taskset -c %q %q\n' "$cpu" "$exe" >"$out/editor-on-one"
  chmod +x "$out/editor-on-one"
  exe="$out/editor-on-one"
fi
source "$(dirname "$0")/xvfb_common.sh"
trap 'end_children $pid $wmpid $loop; wait $pid 2>/dev/null' EXIT

# The editor's window as it is shown now; the window may be made anew when its frame changes.
geometry() { shown_geometry --name "Vimbra"; }
# The window shows the geometry given, and still does a second later.
steady_at() {
  [[ "$(geometry)" == "$1" ]] || return 1
  sleep 1
  [[ "$(geometry)" == "$1" ]]
}
moveto $((X + nx)) $((Y + ny)) && xdotool click 1
wait_for 60 changed_from "$out/start.png" || exit 3
wait_for 60 steady_other_than "" || true
work="$steady"
read -r _ _ sw sh <<<"0 0 $(xdotool getdisplaygeometry)"
full="0 0 $sw $sh"
echo "$work" >"$out/bursts.txt"
presses=0
for n in "$@"; do
  keys=()
  for ((i = 0; i < n; i++)); do keys+=(alt+Return); done
  xdotool key --delay 1 "${keys[@]}"
  presses=$((presses + n))
  if ((presses % 2)); then want="$full"; else want="$work"; fi
  wait_for 60 steady_at "$want" || true
  echo "$n $(geometry || echo unmapped)" >>"$out/bursts.txt"
done
exit 0
