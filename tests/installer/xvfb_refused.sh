#!/usr/bin/env bash
# Runs on an X server, with no window manager: starts the installer's wizard through COMMAND (a
# user who is not the administrator), takes its first page, presses Next, which the wizard
# refuses in a box, answers the box with Enter and takes the first page again. The window as
# it was at first and again goes to OUT/start.png and OUT/again.png; the number of pixels
# that differ between them in the page and in the bar left of Next (the language list and
# Help) to OUT/differ.txt, one a line.
#   xvfb_refused.sh OUT COMMAND [ARG...]
# Exit codes: 0 done, 2 no window, 3 no box, 4 the box did not close.
set -u
out="$1"
shift
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
"$@" >"$out/program.log" 2>&1 &
pid=$!
trap 'end_children $pid' EXIT

# A shown window whose name matches NAME; its geometry is left in X, Y, WIDTH and HEIGHT.
find_named() {
  wid=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]] && eval "$(xdotool getwindowgeometry --shell "$wid")"
}
not_shown() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
# The wizard as the screen shows it, the pointer away from it.
take() {
  moveto 0 0
  wait_for 60 painted "$wizard_rect" || return 1
  convert "$out/b.png" -crop "$wizard_rect" +repage "$out/$1"
}

wait_for 180 find_named "Vimbra" || exit 2
wizard_rect=$(window_rect)
wx=$X wy=$Y
take start.png || exit 2
moveto $((wx + 427)) $((wy + 280))      # Next
xdotool click 1
wait_for 60 find_named "^(Error|Hiba)\$" || exit 3
wait_for 60 painted || exit 3
# Without a window manager the keyboard goes to the window under the pointer.
moveto $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
xdotool key Return
wait_for 60 not_shown "^(Error|Hiba)\$" || exit 4
take again.png || exit 4
for region in 480x258+0+0 220x40+160+260; do
  compare -metric AE "$out/start.png[$region]" "$out/again.png[$region]" null: 2>&1
  echo
done >"$out/differ.txt"
exit 0
