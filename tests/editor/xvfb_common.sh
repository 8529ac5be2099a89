# What the X server drivers share: start the editor, wait for its window and for the screen
# to show its first screen. Sourced with EXE and OUT set (and, when the driver wants them,
# EDITOR_ARGS, an array of the editor's arguments, and EDITOR_LOG, the log file those name);
# leaves wid and the window's geometry (X, Y, WIDTH, HEIGHT) set, and OUT/start.png as the
# painted first screen. A window that does not show, or is never painted, ends the driver with
# exit code 2. A driver that fails tells in OUT/waits.txt what the editor did.
source "$(dirname "${BASH_SOURCE[0]}")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
"$exe" ${EDITOR_ARGS[@]+"${EDITOR_ARGS[@]}"} >"$out/editor.log" 2>&1 &
pid=$!

# Whether the editor still runs and where it waits, or how it ended (its exit status, or the
# signal that ended it); its last output and log lines; the screen then.
describe_editor() {
  {
    if running_child $pid; then
      echo "  the editor runs, waiting in $(cat "/proc/$pid/wchan" 2>/dev/null)"
    else
      wait $pid 2>/dev/null
      local rc=$?
      if ((rc > 128)); then
        echo "  the editor has ended by signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null))"
      else
        echo "  the editor has ended with exit status $rc"
      fi
    fi
    echo "  its last output:"
    tail -n 20 "$out/editor.log" 2>/dev/null | sed 's/^/    /'
    if [[ -n "${EDITOR_LOG:-}" ]]; then
      echo "  its last log lines:"
      tail -n 20 "$EDITOR_LOG" 2>/dev/null | sed 's/^/    /'
    fi
    shot "$out/failed.png" && echo "  the screen then: $out/failed.png"
  } >>"$out/waits.txt"
}
trap 'rc=$?; ((rc != 0)) && describe_editor; end_children $pid; wait $pid 2>/dev/null' EXIT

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
