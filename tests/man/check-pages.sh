#!/bin/sh
# Renders every manual page and fails on any warning groff or man gives.
set -eu
status=0
for page in "$@"; do
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
exit $status
