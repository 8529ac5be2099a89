# What every X server driver uses: polling a condition and comparing screenshots. Sourced with
# OUT set; screenshots go to OUT/a.png and OUT/b.png.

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
# Polls a condition every 0.2 s until it holds or SECONDS of wall time have passed; a loaded
# machine may be slow, so the deadline is by the clock and generous.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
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
