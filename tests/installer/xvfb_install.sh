#!/usr/bin/env bash
# Runs on an X server: drives the product's installer page by page with xdotool.
#   xvfb_install.sh INSTALL TARGET OUTDIR install   every page with its defaults, into TARGET,
#                                                   then Finish; OUTDIR/ready.png
#   xvfb_install.sh INSTALL TARGET OUTDIR abort-compile  the same up to PROCESS, then Abort
#                                                   at once, while the script compiles
#   xvfb_install.sh INSTALL TARGET OUTDIR abort     the same up to PROCESS, then Abort once
#                                                   the first program file is out
#   xvfb_install.sh INSTALL TARGET OUTDIR abort-finish  Abort once the settings file is
#                                                   written: the finishing sequence refuses it
#   xvfb_install.sh EDITOR - OUTDIR editor          starts the editor; OUTDIR/editor.png
# A fifth argument, private or shared, ticks that choice on the "Tales and sounds" page.
# Exit codes: 0 done, 2 no window, 3 the installer did not end, 4 not ready in time.
set -u
exe="$1" target="$2" out="$3" mode="$4" docs="${5:-program}"
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
"$exe" >"$out/$mode.log" 2>&1 &
pid=$!
trap 'end_children $pid; wait $pid 2>/dev/null' EXIT

window_shown() {
  wid=$(xdotool search --onlyvisible --name "Vimbra" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]]
}
ended() { ! running_child $pid; }
# Ready once the uninstall log is written anew (replaced whole, it has a new inode): also over an
# installation, whose log is there from the start.
log_id() { stat -c %i "$target/Vimbra/system/Vimbra.ins" 2>/dev/null; }
start_log=$(log_id)
ready() { local now; now=$(log_id); [[ -n "$now" && "$now" != "$start_log" ]]; }

wait_for 180 window_shown || exit 2
wait_for 60 settled || true
eval "$(xdotool getwindowgeometry --shell "$wid")"
if [[ "$mode" == editor ]]; then
  cp "$out/b.png" "$out/editor.png"
  exit 0
fi
click() { moveto $((X + $1)) $((Y + $2)); xdotool click 1; }
next() { click 427 280; }
next                                 # START -> PLACE
click 300 204                        # the install folder
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$target"
next                                 # -> MODULES
next                                 # -> DOCUMENTS
case "$docs" in                      # the radio buttons of the choice
  private) click 195 172 ;;
  shared) click 195 212 ;;
esac
next                                 # -> ASSOC
if [[ "$mode" == abort* ]]; then
  moveto $((X + 427)) $((Y + 280)); xdotool click 1   # -> PROCESS
  # Abort stands where Next was: the click comes while compiling, once the first program
  # file is out, or once the finishing sequence has written the settings file.
  first_file() { [[ -f "$target/Vimbra/VimbraTale" ]]; }
  settings_written() { [[ -f "$target/Vimbra/system/VimbraTale.ini" ]]; }
  case "$mode" in
    abort) wait_for 240 first_file || exit 4 ;;
    abort-finish) wait_for 240 settings_written || exit 4 ;;
  esac
  xdotool click 1
  if [[ "$mode" == abort-finish ]]; then
    wait_for 180 ready || exit 4
    # The click may already have met Finish, which stands where Abort stood.
    wait_for 10 ended || { wait_for 60 settled || true; next; }   # Finish
  fi
  wait_for 180 ended || exit 3
  exit 0
fi
next                                 # -> PROCESS
wait_for 180 ready || exit 4
wait_for 60 settled || true
cp "$out/b.png" "$out/ready.png"
next                                 # Finish
wait_for 180 ended || exit 3
exit 0
