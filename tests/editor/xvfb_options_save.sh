#!/usr/bin/env bash
# Runs on an X server: starts the editor, goes to the options screen and saves it unchanged,
# answers the error box when one comes, then goes on to the work screen and saves the tale
# under the title "mese", and waits for the tale file.
#   xvfb_options_save.sh EDITOR OUTDIR CONF_X CONF_Y STORE_X STORE_Y NEXT_X NEXT_Y SAVE_X SAVE_Y
#                        BOX_CAPTION TITLE_CAPTION TALE
# (points in window coordinates). A box captioned BOX_CAPTION after the save leaves its place
# and size in OUTDIR/box.txt (X Y WIDTH HEIGHT) and its picture in OUTDIR/box.png, and is
# answered with Enter. Exit codes: 0 done, 2 no window appeared, 3 no options screen, 4 no
# start screen after the save, 5 the box was not answered, 6 no work screen, 8 no title box,
# 10 no tale.
set -u
exe="$1" out="$2" box_caption="${11}" title_caption="${12}" tale="${13}"
source "$(dirname "$0")/xvfb_common.sh"
at() { moveto $((X + $1)) $((Y + $2)); }
find_window() {
  dialog=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [[ -n "$dialog" ]]
}
gone() { ! find_window "$1"; }
tale_saved() { [[ -s "$tale" ]]; }
# After the save: the error box, or the start screen back without one.
answered() { find_window "$box_caption" || changed_in "$out/config.png" "$(window_rect)" 30; }

at "$3" "$4" && xdotool click 1
wait_for 180 changed_in "$out/start.png" "$(window_rect)" 30 || exit 3
cp "$out/b.png" "$out/config.png"
at "$5" "$6" && xdotool click 1
wait_for 180 answered || exit 4
if find_window "$box_caption"; then
  box=$dialog
  eval "$(xdotool getwindowgeometry --shell "$box" | sed 's/^/B/')"
  echo "$BX $BY $BWIDTH $BHEIGHT" >"$out/box.txt"
  wait_for 180 painted "${BWIDTH}x${BHEIGHT}+$BX+$BY" || exit 5
  cp "$out/b.png" "$out/box.png"
  wait_for 180 focused "$box" || exit 5
  xdotool key Return
  wait_for 180 gone "$box_caption" || exit 5
  wait_for 180 changed_in "$out/config.png" "$(window_rect)" 30 || exit 4
fi
cp "$out/b.png" "$out/back.png"

at "$7" "$8" && xdotool click 1
wait_for 180 changed_in "$out/back.png" "$(window_rect)" 30 || exit 6
at "$9" "${10}" && xdotool click 1
wait_for 180 find_window "$title_caption" || exit 8
# The title is typed once the box has the keyboard: keys sent before would go elsewhere.
wait_for 180 focused "$dialog" || exit 8
xdotool type --delay 50 "mese"
xdotool key Return
wait_for 180 tale_saved || exit 10
exit 0
