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
# The rectangle of the window (X, Y, WIDTH, HEIGHT as xdotool's getwindowgeometry gives them)
# in ImageMagick's notation.
window_rect() { echo "${WIDTH}x${HEIGHT}+$X+$Y"; }
# The screen settled and the window is painted on it: the window (or the rectangle RECT,
# WxH+X+Y) shows more than a few colours. A window the program has not painted yet shows the
# one colour of the screen below it, and two screenshots of it agree as well as two of a
# painted one.
painted() {
  local colours
  settled && colours=$(convert "$out/b.png" -crop "${1:-$(window_rect)}" +repage -format %k \
    info: 2>/dev/null) && ((colours > 8))
}
# The screen settled with at least PERCENT per cent of the pixels of rectangle RECT (WxH+X+Y)
# other than in screenshot FILE: a new screen or a new page, not a button drawn pressed, a
# focus frame or a thumbnail redrawn a moment after what came before.
changed_in() {
  local share
  settled && share=$(convert "$1" "$out/b.png" -crop "$2" +repage -compose difference \
    -composite -colorspace gray -threshold 0 -format '%[fx:int(100*mean)]' info: 2>/dev/null) &&
    ((share >= $3))
}
# The box (WxH+X+Y, within RECT) of what differs between screenshot FILE and the settled
# screen, left in BOX and BASH_REMATCH (width, height, x, y); true when something differs.
changed_box() {
  settled && box=$(convert "$1" "$out/b.png" -crop "$2" +repage -compose difference \
    -composite -colorspace gray -threshold 10% -format "%@" info: 2>/dev/null) &&
    [[ "$box" =~ ^([1-9][0-9]*)x([1-9][0-9]*)\+([0-9]+)\+([0-9]+)$ ]]
}
# Window W of this display has the keyboard: the X server has put its focus there. Keys sent
# after that reach the program after the news of its focus, so none is lost to a window that
# has just appeared and has not taken the focus yet.
focused() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$1" ]]; }
# Starts openbox on this display, its output going to FILE, its process id left in wmpid; true
# once it names itself on the root window, which a window manager does once it runs.
start_openbox() {
  openbox --sm-disable >"$1" 2>&1 &
  wmpid=$!
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_for 120 wm_running
}
# The place of the first shown window that `xdotool search --onlyvisible ARG...` finds, as
# "X Y WIDTH HEIGHT"; its id is left in wid.
shown_geometry() {
  wid=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]] || return 1
  eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"
  echo "$X $Y $WIDTH $HEIGHT"
}
# The window's place, as the script's own `geometry` tells it, has held still for a second and
# is other than the one given; it is left in steady, and geometry's window id in wid.
steady_other_than() {
  local a b
  a=$(geometry) || return 1
  sleep 0.5
  b=$(geometry) || return 1
  [[ "$a" == "$b" ]] || return 1
  sleep 0.5
  [[ "$(geometry)" == "$a" && "$a" != "$1" ]] || return 1
  steady="$a"
  geometry >/dev/null
}
