#!/usr/bin/env bash
# Runs on an X server, with no window manager: starts the self-running tale PROGRAM, whose
# appended tale is cut short, with the null sound device and its log in OUT/program.log, and
# waits for the box named CAPTION (the interface language's "Error") over the window. The box
# is answered with Return; the window then stays, showing its first page, and Esc ends it.
#   xvfb_cut_tale.sh PROGRAM CAPTION OUT
# Writes OUT/box.png (the screen with the box), page1.png (the window after the box),
# window.txt (X Y WIDTH HEIGHT) and ended.txt (the program's exit code); player.log holds
# what it said. Exit codes: 0 done, 2 no box, 3 the box did not close, 4 the window did not
# stay, 5 Esc did not end the program.
set -u
program="$1" caption="$2" out="$3"
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
mkdir -p "$out/home"
env -u VIMBRA_REGISTRY_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  VIMBRA_MACHINE_REGISTRY_DIR="$out/machine" HOME="$out/home" VIMBRA_ALSA_DEVICE=null \
  "$program" "/LOG=$out/program.log" >"$out/player.log" 2>&1 &
pid=$!
trap 'end_children $pid' EXIT
gone() { ! running_child "$1"; }
box_shown() {
  box=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$caption\$" 2>/dev/null | head -n 1)
  [[ -n "$box" ]]
}
# The main window: the process's one window once the box has gone.
window_shown() {
  wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]] && ! box_shown
}
wait_for 180 box_shown || exit 2
eval "$(xdotool getwindowgeometry --shell "$box")"
moveto $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
wait_for 180 painted || exit 2
cp "$out/b.png" "$out/box.png"
# Return once the box is painted: a window shown is not yet one that takes keys.
xdotool key Return
wait_for 180 window_shown || exit 3
# The page is there once the window has settled with its colours.
geometry_painted() { eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)" && painted; }
wait_for 180 geometry_painted || exit 4
running_child $pid || exit 4
cp "$out/b.png" "$out/page1.png"
echo "$X $Y $WIDTH $HEIGHT" >"$out/window.txt"
# A click on the page (no figure there) gives the window the keyboard.
moveto $((X + WIDTH / 2)) $((Y + HEIGHT / 3)) && xdotool click 1
wait_for 60 focused "$wid" || exit 5
xdotool key Escape
wait_for 180 gone $pid || exit 5
wait $pid
echo $? >"$out/ended.txt"
exit 0
