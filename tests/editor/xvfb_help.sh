#!/usr/bin/env bash
# Runs on an X server: starts the editor on the X server with a stand-in for the desktop's
# opener (xdg-open) that writes down what it is asked to open, goes to the work screen, clicks
# the help button, then presses F1.
#   xvfb_help.sh EDITOR OUTDIR NEXT_X NEXT_Y HELP_X HELP_Y
# (points in window coordinates). Writes OUTDIR/button.txt and OUTDIR/key.txt: what the
# opener was given after the click and after the key.
# Exit codes: 0 done, 2 no window appeared, 3 the screen did not change after the next button,
# 4 nothing was opened after the click, 5 nothing after F1 (or the window never had the
# keyboard).
set -u
exe="$1" out="$2"
mkdir -p "$out/bin"
cat >"$out/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >>"$out/opened.txt"
OPENER
chmod +x "$out/bin/xdg-open"
export PATH="$out/bin:$PATH"
# No desktop session of the machine running the test chooses another opener.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
source "$(dirname "$0")/xvfb_common.sh"
at() { moveto $((X + $1)) $((Y + $2)); }
opened() { [[ -s "$out/opened.txt" ]]; }

# The work screen takes the start screen's place: much of the window changes. Only then is the
# help button where the click goes.
at "$3" "$4" && xdotool click 1
wait_for 180 changed_in "$out/start.png" "$(window_rect)" 30 || exit 3

at "$5" "$6" && xdotool click 1
wait_for 180 opened || exit 4
mv "$out/opened.txt" "$out/button.txt"

# F1 goes to the window that has the keyboard.
wait_for 180 focused "$wid" || exit 5
xdotool key F1
wait_for 180 opened || exit 5
mv "$out/opened.txt" "$out/key.txt"
exit 0
