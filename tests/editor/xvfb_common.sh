# What the X server drivers share: start the editor, wait for its window and for the screen
# to show its first screen. Sourced with EXE and OUT set; leaves wid and the window's geometry
# (X, Y, WIDTH, HEIGHT) set, and OUT/start.png as the painted first screen. A window that does
# not show, or is never painted, ends the driver with exit code 2.
source "$(dirname "${BASH_SOURCE[0]}")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
"$exe" >"$out/editor.log" 2>&1 &
pid=$!
trap 'end_children $pid; wait $pid 2>/dev/null' EXIT

window_shown() {
  wid=$(xdotool search --onlyvisible --name "Vimbra" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]]
}
if ! wait_for 180 window_shown; then
  if running_child $pid; then
    echo "  the editor runs, waiting in $(cat "/proc/$pid/wchan" 2>/dev/null)" >>"$out/waits.txt"
  else
    wait $pid
    echo "  the editor has ended with $?" >>"$out/waits.txt"
  fi
  exit 2
fi
# The first settled screen is the start screen once the window shows it: a busy machine may
# map the window a while before the program paints it, and two screenshots of the unpainted
# window agree too. The program may still size the window then, so its place is taken anew.
geometry_painted() { eval "$(xdotool getwindowgeometry --shell "$wid")" && painted; }
wait_for 180 geometry_painted || exit 2
cp "$out/b.png" "$out/start.png"
