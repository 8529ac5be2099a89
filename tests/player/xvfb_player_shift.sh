#!/usr/bin/env bash
# Runs on an X server, with a window manager (openbox) or without one: plays a tale of three
# pages whose backgrounds are three colours with "/AUTOPLAY=2SEC /LOOP", holds Shift down once
# page one shows and watches the pages turn by themselves through page three and round to page
# one again; lets Shift go, then presses Alt+Enter twice, with a screenshot before and after.
#   xvfb_player_shift.sh PLAYER TALE OUT WM COLOUR1 COLOUR2 COLOUR3
# (colours as ImageMagick writes them, "#2040C0"; COLOUR2 "-" leaves out the pages' round). Writes OUT/seen.txt (the colours the middle
# of the canvas showed, one a line, each time it changed), OUT/work.png and OUT/back.png with
# the window's X Y WIDTH HEIGHT in OUT/work.png.txt and OUT/back.png.txt.
# Exit codes: 0 done, 2 no window, 3 page one not shown, 4 the window manager did not start,
# 5 the pages did not turn round with Shift held, 6 a screenshot or a full-screen switch
# did not come.
set -u
player="$1" tale="$2" out="$3" wm="$4" c1="$5" c2="$6" c3="$7"
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
wmpid= pid=
trap 'end_children $pid $wmpid' EXIT
if [[ "$wm" == openbox ]]; then
  start_openbox "$out/openbox.log" || { end_children $wmpid; exit 4; }
fi
VIMBRA_ALSA_DEVICE=null "$player" "$tale" /AUTOPLAY=2SEC /LOOP >"$out/player.log" 2>&1 &
pid=$!

geometry() { shown_geometry --pid "$pid"; }
# The colour in the middle of the canvas (above the page text, the splitter and the strip).
middle() {
  shot "$out/m.png" &&
    convert "$out/m.png" -crop "1x1+$((X + WIDTH / 2))+$((Y + (HEIGHT - 179) / 2))" -depth 8 \
      -format '#%[hex:u.p{0,0}]' info: 2>/dev/null
}
page_one() { geometry >/dev/null && [[ "$(middle)" == "$c1" ]]; }

wait_for 180 geometry >/dev/null || exit 2
wait_for 180 page_one || exit 3
wait_for 60 steady_other_than "" || true
# The keyboard goes to the window under the pointer without a window manager, to the window
# the manager made active with one.
moveto $((X + WIDTH / 2)) $((Y + 40))
xdotool keydown shift
: >"$out/seen.txt"
last=
round() {
  local c
  c=$(middle) || return 1
  if [[ -n "$c" && "$c" != "$last" ]]; then
    echo "$c" >>"$out/seen.txt"
    last="$c"
  fi
  [[ "$(tr '\n' ' ' <"$out/seen.txt")" == *"$c2 $c3 $c1 "* ]]
}
turned=0
if [[ "$c2" != - ]]; then
  wait_for 90 round
  turned=$?
fi
xdotool keyup shift
((turned == 0)) || exit 5

keep() {
  sleep 0.5
  wait_for 60 painted || return 1
  cp "$out/b.png" "$out/$1"
  echo "$X $Y $WIDTH $HEIGHT" >"$out/$1.txt"
}
# The middle of the page text is white while the text shows; full screen hides it. A window
# manager's frame makes the window's place uncertain by its title: the window ends at the
# screen's bottom at the latest.
memo_white() {
  geometry >/dev/null || return 1
  local bottom=$((Y + HEIGHT)) screen
  screen=$(xdotool getdisplaygeometry | cut -d' ' -f2)
  ((bottom > screen)) && bottom=$screen
  settled && [[ "$(convert "$out/b.png" -crop "1x1+$((X + WIDTH / 2))+$((bottom - 72))" -depth 8 \
    -format '#%[hex:u.p{0,0}]' info: 2>/dev/null)" == "#FFFFFF" ]]
}
memo_hidden() { ! memo_white; }
keep work.png || exit 6
xdotool key alt+Return
wait_for 60 memo_hidden || exit 6
xdotool key alt+Return
wait_for 60 memo_white || exit 6
wait_for 60 steady_other_than "" || true
keep back.png || exit 6
exit 0
