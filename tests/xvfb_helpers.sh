# What every X server driver uses: polling a condition and comparing screenshots. Sourced with
# OUT set; screenshots go to OUT/a.png and OUT/b.png.

# Polls a condition every 0.2 s until it holds or SECONDS of wall time have passed; a loaded
# machine may be slow, so the deadline is by the clock and generous. How long each wait took
# goes to OUT/waits.txt, for a test to show when a step fails.
wait_for() {
  local start=$SECONDS end=$((SECONDS + $1))
  shift
  until "$@"; do
    if ((SECONDS >= end)); then
      echo "at ${SECONDS}s: $* did not hold after $((SECONDS - start))s" >>"$out/waits.txt"
      shown_windows >>"$out/waits.txt"
      return 1
    fi
    sleep 0.2
  done
  echo "at ${SECONDS}s: $* held after $((SECONDS - start))s" >>"$out/waits.txt"
}
# The windows on the screen, with their processes and names, for a wait that failed.
shown_windows() {
  local w
  echo "  windows shown then:"
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    echo "    $w of process $(xdotool getwindowpid "$w" 2>/dev/null): $(xdotool getwindowname "$w" 2>/dev/null)"
  done
}
# True while process P, a child of this shell, runs. The number of a process that has ended may
# already be another program's, and that one is neither ours to wait for nor to end.
running_child() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) } # after the command's name: the state, then the parent
  local state=${stat%% *} rest=${stat#* }
  [[ "$state" != Z && "${rest%% *}" == "$$" ]]
}
# Ends those of the processes given that are still running children of this shell.
end_children() {
  local p
  for p in "$@"; do running_child "$p" && kill "$p" 2>/dev/null; done
  return 0
}
# The pointer is moved and is seen there. Not xdotool's --sync: it can wait long for a movement
# that never comes when the pointer is already there.
pointer_at() { [[ "$(xdotool getmouselocation --shell | head -n 2 | tr '\n' ' ')" == "X=$1 Y=$2 " ]]; }
moveto() { xdotool mousemove "$1" "$2" && wait_for 60 pointer_at "$1" "$2"; }
shot() { import -window root "$1" 2>/dev/null; }
# Two screenshots in a row that agree: the window has finished painting.
settled() {
  shot "$out/a.png" && sleep 0.3 && shot "$out/b.png" && cmp -s "$out/a.png" "$out/b.png"
}
# The screen settled on something other than the picture named.
changed_from() {
  settled && ! cmp -s "$out/b.png" "$1"
}
