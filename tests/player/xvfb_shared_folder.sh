#!/usr/bin/env bash
# Runs on an X server, with no window manager, the player as a user other than the one who put
# a named pipe and links to devices under tales' names into the shared tale folder beside one
# tale. Started without a tale, the player shows its open dialog, which paints the one tale and
# closes on Esc; its box that there is no tale to play is answered with Enter and the player
# ends. Started on the pipe's name, the player says at once in a box that it cannot open it.
#   xvfb_shared_folder.sh PLAYER PIPE OUT
# AS_USER is the start of the command line that runs a program as that user ('' for this one).
# Exit codes: 0 done, 2 no open dialog, 3 the dialog was not painted, 4 Esc did not close it,
# 5 no box after it, 6 the player did not end, 7 no box for the pipe.
set -u
player="$1" pipe="$2" out="$3"
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb

# A shown window named exactly NAME; its geometry is left in X, Y, WIDTH and HEIGHT.
find_named() {
  wid=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]] && eval "$(xdotool getwindowgeometry --shell "$wid")"
}
not_shown() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
gone() { ! running_child "$1"; }
# Key K to the window found last: without a window manager the keyboard goes to the window
# under the pointer.
key_to_window() {
  moveto $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) && xdotool key "$1"
}

# ---- No tale named: the open dialog over the shared folder ----
${AS_USER:-} "$player" >"$out/open.log" 2>&1 &
pid=$!
trap 'end_children $pid' EXIT
wait_for 180 find_named "Select a tale to open\\." || exit 2
# The sheet is painted once the one tale's frame and name are on it.
wait_for 60 painted || exit 3
shot "$out/dialog.png"
key_to_window Escape
wait_for 30 not_shown "Select a tale to open\\." || exit 4
wait_for 30 find_named Error || exit 5
wait_for 30 painted || exit 5
key_to_window Return
wait_for 30 gone $pid || exit 6
wait $pid
echo $? >"$out/open-ended.txt"

# ---- Started on the pipe's name: a box says why it is not opened ----
${AS_USER:-} "$player" "$pipe" >"$out/pipe.log" 2>&1 &
pid=$!
wait_for 60 find_named Error || exit 7
wait_for 30 painted || exit 7
shot "$out/pipe-box.png"
key_to_window Return
wait_for 30 not_shown Error || exit 7
exit 0
