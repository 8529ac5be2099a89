#!/usr/bin/env bash
# Runs on an X server, with no window manager: makes a self-running tale of TALE with the
# player's "/MAKE" (the offer to open it is declined with Esc), copies the result alone into
# the empty folder RUN and starts it there with an empty home folder and the null sound device;
# screenshots page one, a drag on the figure, page two once page one's sound has ended and
# turned the page by itself, Page Down, then Esc ends the program. Then three copies are
# started at once: one window shows.
#   xvfb_self_running.sh PLAYER TALE RUN OUT
# Writes OUT/page1.png, dragged.png, page2.png, page3.png, window.txt (X Y WIDTH HEIGHT),
# drag.txt (the screen points the drag went from and to), ended.txt (the program's exit code)
# and windows.txt (the windows the three starts showed); three.log holds what the three said,
# starts.txt what each was doing when that step failed.
# Exit codes: 0 done, 2 no offer box, 3 nothing made, 4 no window, 5 no figure found,
# 6 Page Down changed nothing, 7 Esc did not end the program, 8 the page did not turn by
# itself, 9 of three starts more than one stayed or none showed a window, 10 page one's sound
# had ended before page one and the drag were looked at.
set -u
player="$1" tale="$2" run="$3" out="$4"
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
made="${tale%.*}"

# A shown window of the process.
find_window() {
  wid=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]]
}
gone() { ! running_child "$1"; }

# ---- Making: the offer box is answered with Esc, and the player ends without a window ----
"$player" /MAKE "$tale" >"$out/make.log" 2>&1 &
maker=$!
trap 'end_children $maker $pid' EXIT
pid=$maker
wait_for 180 find_window $maker || exit 2
eval "$(xdotool getwindowgeometry --shell "$wid")"
moveto $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
# Esc once the box is painted: a window shown is not yet one that takes keys.
wait_for 180 painted || exit 2
xdotool key Escape
wait_for 180 gone $maker || exit 3
[[ -f "$made" ]] || exit 3

# ---- The self-running tale, alone in an empty folder, with an empty home ----
mkdir -p "$run/home"
cp "$made" "$run/"
(cd "$run" && exec env -u VIMBRA_REGISTRY_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  VIMBRA_MACHINE_REGISTRY_DIR="$run/machine" \
  HOME="$run/home" VIMBRA_ALSA_DEVICE=null "./$(basename "$made")" >"$out/player.log" 2>&1) &
pid=$!
wait_for 180 find_window $pid || exit 4

# ---- A drag on the red figure leaves it where it is ----
# The canvas is what lies above the page text (122), the splitter (7) and the strip (50). The
# page has settled once the red figure is on it: a busy machine may show the window, and then
# its full size, a while before the page.
canvas_rect() { echo "${WIDTH}x$((HEIGHT - 179))+$X+$Y"; }
# Screenshot FILE shows the red figure on the canvas; its box is left in BASH_REMATCH.
figure_in() {
  box=$(convert "$1" -crop "$(canvas_rect)" +repage -fuzz 4% \
    -fill black +opaque "#E01010" -format "%@" info: 2>/dev/null)
  [[ "$box" =~ ^([1-9][0-9]*)x([1-9][0-9]*)\+([0-9]+)\+([0-9]+)$ ]]
}
figure_shown() {
  eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"
  [[ -n "${WIDTH:-}" && -n "${HEIGHT:-}" ]] && settled && figure_in "$out/b.png"
}
wait_for 180 figure_shown || exit 5
cp "$out/b.png" "$out/page1.png"
echo "$X $Y $WIDTH $HEIGHT" >"$out/window.txt"
fx=$((X + BASH_REMATCH[3] + BASH_REMATCH[1] / 2)) fy=$((Y + BASH_REMATCH[4] + BASH_REMATCH[2] / 2))
tx=$((fx + 150)) ty=$((fy + 60))
echo "$fx $fy $tx $ty" >"$out/drag.txt"
moveto "$fx" "$fy" && xdotool mousedown 1
for step in 1 2 3 4; do
  moveto $((fx + (tx - fx) * step / 4)) $((fy + (ty - fy) * step / 4))
  sleep 0.05
done
xdotool mouseup 1
sleep 0.5
wait_for 60 settled || true
cp "$out/b.png" "$out/dragged.png"
# Page one's sound runs from when the page was set up, whatever the driver does meanwhile; it
# is long enough for a busy machine to have shown page one and taken the drag by now. Had it
# ended already, the page turned before it was looked at, and what follows would wait for a
# turn that has been.
if ! figure_in "$out/dragged.png"; then
  echo "  page one's sound ended before the drag on page one had been looked at" >>"$out/waits.txt"
  exit 10
fi

# ---- Page one's sound ends and turns the page by itself; Page Down shows page three ----
# A page turned is a new picture on much of the canvas; the page strip and the page text
# follow it on their own time and count for nothing here.
wait_for 300 changed_in "$out/dragged.png" "$(canvas_rect)" 25 || exit 8
cp "$out/b.png" "$out/page2.png"
# The drag's click gave the window the keyboard; Page Down goes there.
wait_for 180 focused "$wid" || exit 6
xdotool key Next
wait_for 180 changed_in "$out/page2.png" "$(canvas_rect)" 25 || exit 6
cp "$out/b.png" "$out/page3.png"
xdotool key Escape
wait_for 180 gone $pid || exit 7
wait $pid
echo $? >"$out/ended.txt"

# ---- Three starts at once: one window, the other two hand over and end ----
starts=()
for n in 1 2 3; do
  (cd "$run" && exec env HOME="$run/home" VIMBRA_ALSA_DEVICE=null "./$(basename "$made")" \
    >>"$out/three.log" 2>&1) &
  starts+=($!)
done
pid=${starts[0]}
trap 'end_children ${starts[*]}' EXIT
two_gone() {
  local n=0
  for p in "${starts[@]}"; do gone "$p" && n=$((n + 1)); done
  [[ $n -ge 2 ]]
}
# What each start was doing, for a test that fails here: whether it runs, where it waits, and
# the names of its windows.
describe_starts() {
  local p w
  for p in "${starts[@]}"; do
    if gone "$p"; then
      echo "$p: ended"
    else
      echo "$p: running, waiting in $(cat "/proc/$p/wchan" 2>/dev/null)"
      for w in $(xdotool search --onlyvisible --pid "$p" 2>/dev/null); do
        echo "  window $w: $(xdotool getwindowname "$w" 2>/dev/null)"
      done
    fi
  done >"$out/starts.txt"
}
wait_for 180 two_gone || { describe_starts; exit 9; }
windows=0
for p in "${starts[@]}"; do
  if ! gone "$p" && wait_for 180 find_window "$p"; then windows=$((windows + 1)); shown=$p; fi
done
echo "$windows" >"$out/windows.txt"
[[ $windows -eq 1 ]] || { describe_starts; exit 9; }
# The window has just appeared: Esc is pressed once it shows page one, when the program has
# set the page up and takes keys, not while it still starts.
find_window "$shown"
wait_for 180 figure_shown || exit 7
moveto $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
xdotool key Escape
wait_for 180 gone "$shown" || exit 7
exit 0
