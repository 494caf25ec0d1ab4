#!/bin/sh
# The README shows the example systemd units as they stand in examples/
# (without their leading comment lines; blank lines are not compared, the
# README's text between the blocks is not): the two must not drift apart.
# Usage: units-test.sh README EXAMPLES-DIR
set -eu
readme="$1" examples="$2"
shown="$(sed -n '/^<!-- systemd units/,/^<!-- end of systemd units -->/p' "$readme" |
  sed -n 's/^    //p' | grep -v '^$')"
shipped="$(for unit in kelvo.service kelvo.timer; do
  awk 'NR == 1, /^\[/ { if (!/^\[/) next } { print }' "$examples/$unit"
done | grep -v '^$')"
if [ "$shown" != "$shipped" ]; then
  echo "README.md's systemd units differ from examples/kelvo.service and kelvo.timer:" >&2
  printf '%s\n' "$shown" > "${TMPDIR:-/tmp}/units-shown.$$"
  printf '%s\n' "$shipped" > "${TMPDIR:-/tmp}/units-shipped.$$"
  diff "${TMPDIR:-/tmp}/units-shown.$$" "${TMPDIR:-/tmp}/units-shipped.$$" >&2 || true
  rm -f "${TMPDIR:-/tmp}/units-shown.$$" "${TMPDIR:-/tmp}/units-shipped.$$"
  exit 1
fi
