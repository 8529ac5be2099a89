#!/usr/bin/env bash
# Runs a command with an X server of its own (one screen of 1024 x 768 at 24 bits) and DISPLAY
# set to it. The server chooses its display number itself among the free ones, so tests that
# start at the same moment never race for one. The server ends with the command; the exit code
# is the command's, or 97 when no server could be started.
#   with_xvfb.sh COMMAND [ARG...]
set -u
source "$(dirname "$0")/xvfb_helpers.sh"
dir=$(mktemp -d)
: >"$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
server=$!
trap 'end_children $server; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
# The number comes once the server takes connections; a busy machine may be slow to start it.
end=$((SECONDS + 60))
until (( $(wc -l <"$dir/display") > 0 )); do
  if ! running_child $server || ((SECONDS >= end)); then
    echo "with_xvfb.sh: the X server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 97
  fi
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$dir/display")"
unset XAUTHORITY
"$@"
