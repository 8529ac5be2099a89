#!/usr/bin/env bash
# Runs a command with an X server of its own (one screen of 1024 x 768 at 24 bits) and DISPLAY
# set to it. The display number is one the server can lock for itself (its lock file is taken
# atomically; a number in use is passed over for the next), from a range apart for each run, so
# that servers started at once do not pass through each other's numbers. The server does not
# reset when its last client leaves: a reset closes the connections that have just come in, so
# a program started while a client such as xdotool ends could not connect. Keys do not repeat:
# on a busy machine the release of a key that xdotool presses may come late, and the server
# would send the key again and again meanwhile, as if it were held. The command starts
# only once the server answers a client; a server that ends or does not answer before that is
# started again on another number, up to three times. The server ends with the command; the
# exit code is the command's, or 97 when no server could be started. When the command fails,
# what the server said and whether it still ran are written to standard error.
# Without a session bus, the programs' libraries would start one on their own ("autolaunch"):
# a fork from one of their threads, which in a sanitizer build may stop in the child before it
# runs anything and hold the program before its first window. The command gets an address
# that is refused at once instead, unless a bus is given.
#   with_xvfb.sh COMMAND [ARG...]
set -u
source "$(dirname "$0")/xvfb_helpers.sh"
export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent/vimbra-no-session-bus}"
dir=$(mktemp -d)
server=
trap 'end_children $server; [[ -n "$server" ]] && wait $server 2>/dev/null; rm -rf "$dir"' EXIT

# Starts a server on display number $1 or the first after it that is free; true once it has
# told its display number and answers on it. A server that finds its number locked by another
# ends before it has told one, and the next number is tried.
start_server() {
  local n=$1 end=$((SECONDS + 60))
  for ((; n < $1 + 200; n++)); do
    [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]] && continue
    : >"$dir/display"
    Xvfb ":$n" -displayfd 3 -noreset -r -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" \
      2>"$dir/server.log" &
    server=$!
    # The number comes once the server takes connections; a busy machine may be slow to start it.
    until (( $(wc -l <"$dir/display") > 0 )) || ! running_child $server; do
      ((SECONDS >= end)) && return 1
      sleep 0.1
    done
    (( $(wc -l <"$dir/display") > 0 )) && break
    wait $server 2>/dev/null
  done
  (( $(wc -l <"$dir/display") > 0 )) || return 1
  export DISPLAY=":$(head -n 1 "$dir/display")"
  until xdotool getdisplaygeometry >/dev/null 2>&1; do
    if ! running_child $server || ((SECONDS >= end)); then return 1; fi
    sleep 0.2
  done
}

unset XAUTHORITY
started=
# Numbers apart for the tests that start at once, above those a desktop uses.
first=$((100 + ($$ % 50) * 20))
for attempt in 1 2 3; do
  if start_server $((first + attempt * 7)); then
    started=1
    break
  fi
  echo "with_xvfb.sh: X server $attempt (display ${DISPLAY:-none}) did not start or answer:" >&2
  cat "$dir/server.log" >&2
  end_children $server
  wait $server 2>/dev/null
done
[[ -n "$started" ]] || exit 97
"$@"
rc=$?
if ((rc != 0)); then
  if running_child $server; then state="still running"; else state="gone"; fi
  echo "with_xvfb.sh: the command ended with $rc; the X server on $DISPLAY is $state. It said:" >&2
  cat "$dir/server.log" >&2
fi
exit $rc
