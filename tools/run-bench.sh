#!/usr/bin/env bash
# Runs every benchmark program of the build folder; the start-up benchmark runs its programs
# on an X server of its own (Xvfb), as a user's start would.
set -euo pipefail
build="${1:-build}"
found=0
for b in "$build"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  found=1
  if [[ "$(basename "$b")" == bench_Startup ]]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a "$b"
  else
    QT_QPA_PLATFORM=offscreen "$b"
  fi
done
[[ $found -eq 1 ]] || echo "No benchmarks built."
