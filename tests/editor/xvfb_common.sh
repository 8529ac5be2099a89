# What the X server drivers share: start the editor, wait for its window and for the screen
# to settle. Sourced with EXE and OUT set; leaves wid and the window's geometry (X, Y, WIDTH,
# HEIGHT) set, and OUT/start.png as the first settled screen.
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
# The screen settled on something other than the picture named.
changed_from() {
  settled && ! cmp -s "$out/b.png" "$1"
}

poll 150 window_shown || exit 2
poll 50 settled || true
cp "$out/b.png" "$out/start.png"
eval "$(xdotool getwindowgeometry --shell "$wid")"
