#!/bin/sh
# Runs the README's subscribe command exactly as it stands there (taken from
# between its markers, so that the two cannot drift apart) on a sample
# newsrc.all and newsrc, and checks what it leaves in newsrc.
set -eu
readme="$1"
command="$(sed -n '/^<!-- subscribe command/,/^<!-- end of subscribe command -->/p' "$readme" |
  sed -n 's/^    //p')"
if [ -z "$command" ] || [ "$(printf '%s\n' "$command" | wc -l)" -ne 1 ]; then
  echo "README.md: no single command line between the subscribe markers" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvo-subscribe.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# subscribe CASE GROUPS: runs the command as the README has the sysop run
# it, from the configuration directory, with MAILGATE and groups set.
subscribe() {
  (cd "$work/$1/cfg" && MAILGATE="$work/$1/home" groups="$2" sh -c "$command") \
    2> "$work/$1/err"
}

expect_newsrc() {  # CASE EXPECTED-CONTENT
  printf '%s' "$2" > "$work/$1/expected"
  if ! cmp -s "$work/$1/expected" "$work/$1/home/newsrc"; then
    fail "$1: newsrc differs from what was expected:"
    diff "$work/$1/expected" "$work/$1/home/newsrc" >&2 || true
  fi
}

expect_err() {  # CASE EXPECTED-STDERR
  if [ "$(cat "$work/$1/err")" != "$2" ]; then
    fail "$1: standard error was [$(cat "$work/$1/err")], not [$2]"
  fi
}

setup() {  # CASE
  mkdir -p "$work/$1/cfg" "$work/$1/home"
  # The server's list, with groups whose names would match the chosen ones
  # if a name were taken as a pattern or as a prefix.
  cat > "$work/$1/cfg/newsrc.all" <<'LIST'
alt.flame 0000000040 0000000001 y
alt.test 0000000010 0000000001 y
alt.test.moderated 0000000003 0000000001 m
comp.lang.c 0000000900 0000000100 y
comp.lang.c++ 0000000700 0000000200 y
comp.lang.cc 0000000005 0000000001 y
de.comp.lang.c++ 0000000050 0000000001 y
gnu.g++.help 0000000070 0000000001 y
gnu.ggg.help 0000000007 0000000001 y
comp.os.linux.misc 0000123456 0000120001 y
LIST
}

# A home with a newsrc that has read ranges, an unsubscribed group, and
# names that a pattern or a prefix would confuse with the chosen ones.
setup kept
old_newsrc='comp.os.linux.misc: 1-523,525
alt.flame! 1-40
comp.lang.c++: 1-5
gnu.ggg.help: 
alt.test.moderated: 
'
printf '%s' "$old_newsrc" > "$work/kept/home/newsrc"
chosen='comp.os.linux.misc alt.flame alt.test comp.lang.c gnu.g++.help no.such.group alt.test'
subscribe kept "$chosen" || fail "kept: the command failed"
expect_newsrc kept "${old_newsrc}alt.test: 
comp.lang.c: 
gnu.g++.help: 
"
expect_err kept "not in newsrc.all: no.such.group"

# Again: nothing more is added.
subscribe kept "$chosen" || fail "kept, again: the command failed"
expect_newsrc kept "${old_newsrc}alt.test: 
comp.lang.c: 
gnu.g++.help: 
"

# A fresh home: no newsrc yet, and the pluses of comp.lang.c++ mean only
# themselves.
setup fresh
subscribe fresh 'comp.lang.c++ alt.test' || fail "fresh: the command failed"
expect_newsrc fresh 'alt.test: 
comp.lang.c++: 
'
expect_err fresh ""

# An empty newsrc reads as one without lines, not as part of newsrc.all.
setup empty
: > "$work/empty/home/newsrc"
subscribe empty 'gnu.ggg.help' || fail "empty: the command failed"
expect_newsrc empty 'gnu.ggg.help: 
'

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "the README's subscribe command: all cases pass"
