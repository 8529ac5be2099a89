# What the X server drivers share: start the editor, wait for its window and for the screen
# to settle. Sourced with EXE and OUT set; leaves wid and the window's geometry (X, Y, WIDTH,
# HEIGHT) set, and OUT/start.png as the first settled screen.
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
wait_for 60 settled || true
cp "$out/b.png" "$out/start.png"
eval "$(xdotool getwindowgeometry --shell "$wid")"
