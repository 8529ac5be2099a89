#!/usr/bin/env bash
# Runs on an X server: starts the editor with a log file, waits for its window, then starts
# two more editors at the same moment, each with a tale of its own, as a file manager does
# when two tales are opened together; the next two once both have ended and their tales are
# opened, and so on.
#   xvfb_handover.sh EDITOR OUTDIR LOGFILE TALE1 TALE2 [TALE3 TALE4 ...]
# Writes OUTDIR/senders.txt with the exit codes of the starts, one pair a line.
# Exit codes: 0 every pair was handed over, 2 no window appeared, 3 a start did not end,
# 5 the running editor did not open the tales.
set -u
exe="$1" out="$2" log="$3"
shift 3
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
"$exe" "/LOG=$log" >"$out/editor.log" 2>&1 &
pid=$!
s1= s2=
trap 'end_children $pid $s1 $s2; wait 2>/dev/null' EXIT

window_shown() { [[ -n "$(xdotool search --onlyvisible --name "Vimbra" 2>/dev/null)" ]]; }
wait_for 180 window_shown || exit 2

both_ended() { ! running_child "$s1" && ! running_child "$s2"; }
opens=0
opened() { (($(grep -c "File open result" "$log" 2>/dev/null) >= opens)); }
: >"$out/senders.txt"
while (($# >= 2)); do
  "$exe" "$1" >>"$out/senders.log" 2>&1 &
  s1=$!
  "$exe" "$2" >>"$out/senders.log" 2>&1 &
  s2=$!
  shift 2
  wait_for 120 both_ended || exit 3
  wait "$s1"
  r1=$?
  wait "$s2"
  r2=$?
  echo "$r1 $r2" >>"$out/senders.txt"
  opens=$((opens + 2))
  wait_for 120 opened || exit 5
done
exit 0
