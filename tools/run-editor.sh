#!/usr/bin/env bash
# Starts the editor from the build folder's program folder.
set -euo pipefail
build="${1:-build}"
exe="$build/editor/VimbraTale"
if [[ ! -x "$exe" ]]; then
  echo "The editor is not part of this build yet." >&2
  exit 1
fi
exec "$exe"
