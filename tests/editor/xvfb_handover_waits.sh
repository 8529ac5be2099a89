#!/usr/bin/env bash
# Runs on an X server with a window manager (openbox): starts the editor with the tale FIRST,
# whose first read is made slow on purpose, and hands a tale over by a second start in each of
# these moments, one after the other:
#   read     while FIRST is being read: the start ends at once, the tale opens after the read;
#   record   the recording dialog of the page speaker open: Delete is pressed after the start
#            has ended, and the tale opens after the dialog, with the save question (No);
#   new      the save question of "New tale" open: no second question comes; No makes the new
#            tale, and the tale opens after it;
#   title    the title box of Save open: the title "mine" is typed after the start has ended,
#            the user's tale is saved under it, and then the tale opens;
#   options  the options screen shown: the tale opens once the user is back on the start
#            screen;
#   save     while the user's tale is being saved, the save held on purpose: the start ends
#            at once, before the save has ended, and the tale opens after it;
#   close    the options screen shown, and the window closed (Alt+F4): a box asks about the
#            tale waiting, Yes keeps the window and opens the tale;
#   above    the running editor stopped, so that the start cannot hand its tale over: the
#            start's box stands above the editor's window, also once the editor goes on and
#            comes to the front as the start asked it to;
#   quit     as close, but No: the editor ends without the tale and its log names it.
#   xvfb_handover_waits.sh EDITOR OUTDIR LOG FIRST READ_TALE RECORD_TALE NEW_TALE TITLE_TALE \
#     OPTIONS_TALE SAVED SAVE_TALE CLOSE_TALE QUIT_TALE \
#     RECORD SPEAKER MEMO NEW SAVE BACK CONFIG CONFIG_BACK NEXT
# where each of the last nine is a point of the window as "X,Y1,Y2": its Y is Y1 in a window
# 700 pixels high and Y2 in one 740 high, and in between or beyond as the window's height
# gives it. Writes OUTDIR/cases.txt: per case its name, the start's exit code, and "early"
# when the tale was not opened before the start had ended.
# Exit codes: 0 done, 2 no window, 3 a start did not end, 4 no window manager, 5 a tale was not
# opened, 6 a dialog did not appear, 7 a dialog did not close, 8 the title's tale not saved,
# 9 the editor did not end.
set -u
exe="$1" out="$2" log="$3" first="$4"
read_tale="$5" record_tale="$6" new_tale="$7" title_tale="$8" options_tale="$9" saved="${10}"
save_tale="${11}" close_tale="${12}" quit_tale="${13}"
rec="${14}" spk="${15}" memo="${16}" new="${17}" save="${18}" back="${19}" config="${20}"
config_back="${21}" next="${22}"
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
export TMPDIR="$out/tmp"
mkdir -p "$TMPDIR"
pid= sender= wmpid=
trap 'end_children $sender $pid $wmpid; wait 2>/dev/null' EXIT
start_openbox "$out/openbox.log" || exit 4

# The first read of the editor holds until the hand-over during it has ended.
hold="$out/read-hold" save_hold="$out/save-hold"
: >"$hold"
VIMBRA_TEST_READ_HOLD="$hold" VIMBRA_TEST_SAVE_HOLD="$save_hold" "$exe" "/LOG=$log" "$first" \
  >"$out/editor.log" 2>&1 &
pid=$!
main_window() {
  wid=$(xdotool search --onlyvisible --name "Vimbra" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]]
}
wait_for 180 main_window || exit 2
find_window() {
  found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [[ -n "$found" ]]
}
gone() { ! find_window "$1"; }
count_windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
opens() { grep -c "Open file:$1" "$log" 2>/dev/null; }
# The last open of TALE has ended well: the first result after its "Open file:" line.
open_ok() {
  [[ "$(awk -v name="Open file:$1" '
    index($0, name) { want = 1; result = ""; next }
    want && /File open result:/ { result = $0; want = 0 }
    END { print result }' "$log" 2>/dev/null)" == *"File open result: OK"* ]]
}
reading_started() { grep -q "Open file:$first" "$log" 2>/dev/null; }
sender_ended() { ! running_child "$sender"; }
# Starts a second editor with TALE and waits for its end; CASE, its exit code and whether the
# tale was opened before it ended go to cases.txt.
hand_over() {
  local name=$1 tale=$2 rc
  "$exe" "$tale" >>"$out/senders.log" 2>&1 &
  sender=$!
  wait_for 120 sender_ended || exit 3
  wait "$sender"
  rc=$?
  if (($(opens "$tale") > 0)); then echo "$name $rc opened" >>"$out/cases.txt"; else
    echo "$name $rc early" >>"$out/cases.txt"; fi
}
# The place and size of window W's inside on the screen, in GX, GY, GW and GH, as the X
# server has them (under a window manager xdotool counts the frame's offset twice).
geometry() {
  local info
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  GX=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info")
  GY=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")
  GW=$(awk '/  Width:/ { print $2 }' <<<"$info")
  GH=$(awk '/  Height:/ { print $2 }' <<<"$info")
}
# Clicks a point of the main window given as "X,Y1,Y2", wherever the window manager has put
# the window and whatever height it has given it.
click_at() {
  geometry "$wid"
  local x y1 y2
  IFS=, read -r x y1 y2 <<<"$1"
  moveto $((GX + x)) $((GY + y1 + (y2 - y1) * (GH - 700) / 40)) && xdotool click 1
}
# Answers the message box in front with No: the second of its buttons.
answer_no() {
  wait_for 120 find_window "Warning" || exit 6
  local box=$found
  xdotool windowactivate "$box" 2>/dev/null
  wait_for 60 focused "$box" || exit 6
  xdotool key Tab space
  wait_for 120 gone "Warning" || exit 7
}
: >"$out/cases.txt"

# read: the start ends during the read; the tale opens after it.
wait_for 180 reading_started || exit 5
hand_over read "$read_tale"
rm -f "$hold"
wait_for 180 open_ok "$first" || exit 5
wait_for 180 open_ok "$read_tale" || exit 5

# record: the page sound's recording dialog.
main_window
click_at "$rec"
click_at "$spk"
wait_for 180 find_window "Sound recorder" || exit 6
dialog=$found
hand_over record "$record_tale"
wait_for 60 settled
echo "warnings $(count_windows Warning)" >>"$out/cases.txt"
geometry "$dialog"
wait_for 180 painted "${GW}x${GH}+$GX+$GY" || true
# The delete button (270, 8, 60 x 50).
moveto $((GX + 300)) $((GY + 33)) && xdotool click 1
wait_for 180 gone "Sound recorder" || exit 7
answer_no
wait_for 180 open_ok "$record_tale" || exit 5

# new: the save question of "New tale".
main_window
click_at "$memo"
xdotool type --delay 30 "my own words"
click_at "$new"
wait_for 120 find_window "Warning" || exit 6
hand_over new "$new_tale"
wait_for 60 settled
echo "questions $(count_windows Warning)" >>"$out/cases.txt"
answer_no
wait_for 180 open_ok "$new_tale" || exit 5
echo "after $(count_windows Warning)" >>"$out/cases.txt"

# title: the title box of Save.
main_window
click_at "$memo"
xdotool type --delay 30 "the user's own tale"
click_at "$save"
wait_for 120 find_window "Saving tale" || exit 6
box=$found
hand_over title "$title_tale"
wait_for 60 settled
echo "warnings $(count_windows Warning)" >>"$out/cases.txt"
xdotool windowactivate "$box" 2>/dev/null
wait_for 60 focused "$box" || exit 6
xdotool key ctrl+a
xdotool type --delay 50 "mine"
xdotool key Return
tale_saved() { [[ -s "$saved" ]]; }
wait_for 180 tale_saved || exit 8
wait_for 180 open_ok "$title_tale" || exit 5

# options: the options screen, reached from the start screen.
main_window
click_at "$back"
wait_for 60 settled
click_at "$config"
wait_for 60 settled
hand_over options "$options_tale"
wait_for 60 settled
echo "warnings $(count_windows Warning), opened $(opens "$options_tale")" >>"$out/cases.txt"
click_at "$config_back"
wait_for 180 open_ok "$options_tale" || exit 5

# Answers the box in front, named NAME, with its button after TABS presses of Tab.
answer_box() {
  wait_for 120 find_window "$1" || exit 6
  local box=$found i
  xdotool windowactivate "$box" 2>/dev/null
  wait_for 60 focused "$box" || exit 6
  for ((i = 0; i < $2; i++)); do xdotool key Tab; done
  xdotool key space
  wait_for 120 gone "$1" || exit 7
}
# The title box of Save answered with TITLE.
give_title() {
  wait_for 120 find_window "Saving tale" || exit 6
  local box=$found
  xdotool windowactivate "$box" 2>/dev/null
  wait_for 60 focused "$box" || exit 6
  xdotool key ctrl+a
  xdotool type --delay 50 "$1"
  xdotool key Return
  wait_for 120 gone "Saving tale" || exit 7
}

# save: the save is held until the start has ended.
held="$(dirname "$saved")/held.tale"
main_window
click_at "$next"
wait_for 60 settled
click_at "$memo"
xdotool type --delay 30 " and more"
: >"$save_hold"
click_at "$save"
give_title held
hand_over save "$save_tale"
if [[ -e "$held" ]]; then echo "saved before the start ended" >>"$out/cases.txt"; fi
rm -f "$save_hold"
held_saved() { [[ -s "$held" ]]; }
wait_for 180 held_saved || exit 8
wait_for 180 open_ok "$save_tale" || exit 5

# close: the window closed with a tale waiting on the options screen; Yes opens it.
go_to_options() {
  main_window
  click_at "$back"
  wait_for 60 settled
  click_at "$config"
  wait_for 60 settled
}
close_window() {
  xdotool windowactivate "$wid" 2>/dev/null
  wait_for 60 focused "$wid" || exit 6
  xdotool key alt+F4
}
go_to_options
hand_over close "$close_tale"
close_window
answer_box "Warning" 0
wait_for 180 open_ok "$close_tale" || exit 5
echo "close: editor $(running_child "$pid" && echo runs || echo ended)" >>"$out/cases.txt"

# above: a start that cannot hand its tale over to the stopped editor shows its box above it.
main_window
kill -STOP "$pid"
VIMBRA_TEST_HANDOVER_MS=1500 "$exe" "$quit_tale" >>"$out/senders.log" 2>&1 &
sender=$!
wait_for 120 find_window "Error" || { kill -CONT "$pid"; exit 6; }
errbox=$found
# The editor, going on, takes the start's late request to come to the front.
kill -CONT "$pid"
wait_for 60 settled
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed 's/.*# //; s/,//g')
order() {
  local i=0 w
  for w in $stacking; do
    [[ "$((w))" == "$1" ]] && { echo $i; return; }
    i=$((i + 1))
  done
  echo -1
}
if (($(order "$errbox") > $(order "$wid"))); then where=above; else where=below; fi
echo "above: the box stands $where the editor" >>"$out/cases.txt"
xdotool windowactivate "$errbox" 2>/dev/null
wait_for 60 focused "$errbox" || exit 6
xdotool key Return
wait_for 120 sender_ended || exit 3
wait "$sender"
echo "above: the start ended with $?" >>"$out/cases.txt"

# quit: the same as close, and No: the editor ends without the tale, which its log names.
go_to_options
hand_over quit "$quit_tale"
close_window
answer_box "Warning" 1
editor_ended() { ! running_child "$pid"; }
wait_for 180 editor_ended || exit 9
echo "quit: opened $(opens "$quit_tale"), named $(grep -c "Not opened:$quit_tale" "$log")" >>"$out/cases.txt"
exit 0
