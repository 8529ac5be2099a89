#!/usr/bin/env bash
# Starts the editor in the build folder; its program folder (system/ with the settings and
# language files, the content) lies beside it. Without the settings file the editor reports
# it and closes.
set -euo pipefail
build="${1:-build}"
exe="$build/editor/VimbraTale"
if [[ ! -x "$exe" ]]; then
  echo "$exe is missing: build first (make build)." >&2
  exit 1
fi
exec "$exe" "${@:2}"
