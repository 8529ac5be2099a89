#!/usr/bin/env bash
# Runs inside xvfb-run: drives the product's installer page by page with xdotool.
#   xvfb_install.sh INSTALL TARGET OUTDIR install   every page with its defaults, into TARGET,
#                                                   then Finish; OUTDIR/ready.png
#   xvfb_install.sh INSTALL TARGET OUTDIR abort     the same up to PROCESS, then Abort once
#                                                   the first program file is out
#   xvfb_install.sh EDITOR - OUTDIR editor          starts the editor; OUTDIR/editor.png
# Exit codes: 0 done, 2 no window, 3 the installer did not end, 4 not ready in time.
set -u
exe="$1" target="$2" out="$3" mode="$4"
source "$(dirname "$0")/../xvfb_helpers.sh"
export QT_QPA_PLATFORM=xcb
"$exe" >"$out/$mode.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT

window_shown() {
  wid=$(xdotool search --onlyvisible --name "Vimbra" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]]
}
ended() { ! kill -0 $pid 2>/dev/null; }
ready() { [[ -f "$target/Vimbra/system/Vimbra.ins" ]]; }

poll 150 window_shown || exit 2
poll 50 settled || true
eval "$(xdotool getwindowgeometry --shell "$wid")"
if [[ "$mode" == editor ]]; then
  cp "$out/b.png" "$out/editor.png"
  exit 0
fi
# No --sync: it waits for a movement that never comes when the pointer is already there.
click() { xdotool mousemove $((X + $1)) $((Y + $2)); sleep 0.2; xdotool click 1; sleep 0.4; }
next() { click 427 280; }
next                                 # START -> PLACE
click 300 204                        # the install folder
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$target"
next                                 # -> MODULES
next                                 # -> DOCUMENTS
next                                 # -> ASSOC
if [[ "$mode" == abort ]]; then
  xdotool mousemove $((X + 427)) $((Y + 280)); sleep 0.2; xdotool click 1   # -> PROCESS
  # Once the first program file is out, Abort (now where Next was) comes mid-installation.
  for ((i = 0; i < 400; i++)); do [[ -f "$target/Vimbra/VimbraTale" ]] && break; sleep 0.02; done
  xdotool click 1
  poll 100 ended || exit 3
  exit 0
fi
next                                 # -> PROCESS
poll 300 ready || exit 4
poll 50 settled || true
cp "$out/b.png" "$out/ready.png"
next                                 # Finish
poll 100 ended || exit 3
exit 0
