#!/usr/bin/env bash
# Runs on an X server: starts the editor, goes to the work screen, picks the record tool,
# clicks the page speaker, records two seconds in the recording dialog and keeps them with a
# double click, then saves the tale under the title "spoken" and waits for the tale file.
#   xvfb_record_sound.sh EDITOR OUTDIR NEXT_X NEXT_Y REC_X REC_Y SPK_X SPK_Y SAVE_X SAVE_Y TALE
# (points in window coordinates). The editor's temporary folder is OUTDIR/tmp, so the recording
# can be watched growing; its log is OUTDIR/tmp/program.log. Exit codes: 0 done, 2 no window appeared, 3 no work screen, 6 no
# recording dialog, 7 the dialog did not close, 8 no title box, 9 no recording, 10 no tale.
set -u
exe="$1" out="$2" tale="${11}"
export TMPDIR="$out/tmp"
mkdir -p "$TMPDIR"
# The editor's log goes where the editor, which may run as another user, may write.
EDITOR_LOG="$TMPDIR/program.log"
EDITOR_ARGS=("/LOG=$EDITOR_LOG")
source "$(dirname "$0")/xvfb_common.sh"
at() { moveto $((X + $1)) $((Y + $2)); }
find_window() {
  dialog=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [[ -n "$dialog" ]]
}
gone() { ! find_window "$1"; }
# The recorder's file, named by the minute, in the editor's temporary work folder somewhere
# below its temporary folder.
recording() { find "$TMPDIR" -name '[0-9]*.wav' 2>/dev/null | head -n 1; }
# The recording holds at least BYTES bytes.
recorded() {
  local f
  f=$(recording) && [[ -n "$f" ]] && (($(stat -c %s "$f") >= $1))
}
# The stop has written the header over the recording's first bytes.
header_written() {
  local f
  f=$(recording) && [[ -n "$f" ]] && [[ "$(head -c 4 "$f")" == RIFF ]]
}
# The keep button of the dialog (209, 8, 60 x 50) as it looks now, and whether it changed.
keep_button() { import -window root -crop "60x50+$((DX + 209))+$((DY + 8))" "$1" 2>/dev/null; }
keep_changed() { keep_button "$out/keep.png" && ! cmp -s "$out/keep.png" "$out/keep0.png"; }
tale_saved() { [[ -s "$tale" ]]; }

# The work screen takes the start screen's place: much of the window changes.
at "$3" "$4" && xdotool click 1
wait_for 180 changed_in "$out/start.png" "$(window_rect)" 30 || exit 3
cp "$out/b.png" "$out/work.png"
at "$5" "$6" && xdotool click 1
wait_for 60 changed_from "$out/work.png" || true
at "$7" "$8" && xdotool click 1
wait_for 180 find_window "Sound recorder" || exit 6
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D/')"
# Without a sound yet the keep button is disabled: it is taken once the dialog is painted, so
# that the button enabled later is told from the disabled one, not from a dialog not painted.
wait_for 180 painted "${DWIDTH}x${DHEIGHT}+$DX+$DY" || exit 6
keep_button "$out/keep0.png"
# The record button (5, 8, 60 x 50): two seconds of 16-bit mono at 44100 Hz after the header.
moveto $((DX + 35)) $((DY + 33)) && xdotool click 1
wait_for 180 recorded $((44 + 2 * 44100 * 2)) || exit 9
# The mouse is already there: a synchronous move to the same point would wait for nothing.
xdotool click 1
wait_for 180 header_written || exit 9
# The stop has ended when the keep button is enabled.
wait_for 180 keep_changed || exit 9
shot "$out/recorded.png"
# Kept with a double click, as a hurried user does: the second click comes while the first
# one's conversion runs.
moveto $((DX + 239)) $((DY + 33)) && xdotool click --repeat 2 --delay 80 1
wait_for 180 gone "Sound recorder" || exit 7

at "$9" "${10}" && xdotool click 1
wait_for 180 find_window "Saving tale" || exit 8
# The title is typed once the box has the keyboard: keys sent before would go elsewhere.
wait_for 180 focused "$dialog" || exit 8
xdotool type --delay 50 "spoken"
xdotool key Return
wait_for 180 tale_saved || exit 10
shot "$out/saved.png"
exit 0
