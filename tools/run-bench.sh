#!/usr/bin/env bash
# Runs every benchmark program of the build folder; the start-up benchmarks of the editor and
# the player run their programs on an X server of their own (Xvfb), as a user's start would.
set -euo pipefail
build="${1:-build}"
found=0
for b in "$build"/bench/bench_*; do
  [[ -f "$b" && -x "$b" ]] || continue
  found=1
  if [[ "$(basename "$b")" == bench_Startup || "$(basename "$b")" == bench_PlayerStartup ]]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$b"
  else
    QT_QPA_PLATFORM=offscreen "$b"
  fi
done
[[ $found -eq 1 ]] || echo "No benchmarks built."
