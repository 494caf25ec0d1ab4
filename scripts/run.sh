#!/bin/bash
# Tries Kelvo from nothing: installs what is missing (the build tools and
# Debian's INN, whose system service stays stopped and disabled; see
# scripts/install-deps.sh), builds it, starts a private news server on
# 127.0.0.1 with a few sample articles, lays out a demo gateway home in
# demo/ (kelvo.cfg, newsrc, one Squish base, one *.MSG directory with an
# unsent message waiting), runs `kelvo -i -o -a -v -l`, shows what landed
# in the areas and what was posted, and stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$(pwd)"
scripts/install-deps.sh --with-news-server
scripts/build.sh build

kelvo="$top/build/src/run/kelvo"
msgdump="$top/build/src/msgapi/kelvo-msgdump"
post="$top/build/src/post/kelvo-post"
server="$top/scripts/inn-test-server.sh"
demo="$top/demo"
# innd runs as the news user, which can always reach /tmp.
news="${KELVO_DEMO_NEWS_DIR:-/tmp/kelvo-demo-news}"

heading() { printf '\n==== %s\n' "$*"; }

heading "Starting a private news server"
"$server" start "$news"
trap '"$server" stop "$news" > /dev/null' EXIT
port="$(cat "$news/port")"

# Sample articles, as a news reader would have posted them.
articles="$news/demo-articles"
mkdir -p "$articles"
date="$(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S +0000')"
stamp="$(date +%s)"
write_article() {  # file group from subject message-id-part body...
  local file="$1" group="$2" from="$3" subject="$4" id="$5"
  shift 5
  {
    printf 'Path: demo.example.org!not-for-mail\n'
    printf 'From: %s\nNewsgroups: %s\nSubject: %s\n' "$from" "$group" "$subject"
    printf 'Message-ID: <%s.%s@demo.example.org>\nDate: %s\n' "$id" "$stamp" "$date"
    printf 'Organization: Demo News Site\n\n'
    printf '%s\n' "$@"
  } > "$articles/$file"
}
write_article 1 kelvo.test "Ann Reader <ann@demo.example.org>" "Welcome to the gateway" one \
  "Hello FidoNet," "" "this article came from Usenet." "" "Ann"
write_article 2 kelvo.test "bob@demo.example.org (Bob Writer)" "Re: Welcome to the gateway" two \
  "Ann Reader wrote:" "> this article came from Usenet." "" "And this one too." \
  "--- a line that looks like a tear line" "-- " "Bob"
write_article 3 kelvo.test2 "Carol <carol@demo.example.org>" "Dots and origins" three \
  ".a line that begins with a dot" " * Origin: a line that looks like an origin line" "The end."
"$server" post "$news" "$articles"/1 "$articles"/2 "$articles"/3

heading "Laying out the demo gateway home in $demo"
rm -rf "$demo"
mkdir -p "$demo/areas"
cat > "$demo/kelvo.cfg" <<EOF
; The demo gateway: two groups of the private news server, one carried in
; a Squish base, one in a *.MSG directory.
from        2:250/10
domain      demo.example.org
origin      "Kelvo demo gateway"
newsserver  127.0.0.1:$port
kelvo.test  \$$demo/areas/test
kelvo.test2 $demo/areas/test2
EOF
printf 'kelvo.test: \nkelvo.test2: \n' > "$demo/newsrc"
# The message a FidoNet user would have written, waiting to be posted.
printf '%s\n' "Hello Usenet," "" \
  "this message was written in a FidoNet area and posted by Kelvo." "" \
  "--- demo editor" " * Origin: Kelvo demo gateway (2:250/10)" "SEEN-BY: 250/10" |
  "$post" -c -a 2:250/10 -f "Demo Sysop" -s "Greetings from FidoNet" "$demo/areas/test2"
sed 's/^/    /' "$demo/kelvo.cfg"

heading "Running: kelvo -i -o -a -v -l"
(cd "$demo" && MAILGATE="$demo" "$kelvo" -i -o -a -v -l)

heading "The Squish base kelvo.test (\$$demo/areas/test)"
"$msgdump" -l "\$$demo/areas/test"
heading "The *.MSG directory kelvo.test2 ($demo/areas/test2)"
"$msgdump" -l -z 2 "$demo/areas/test2"
heading "The first message in full"
"$msgdump" "\$$demo/areas/test" | sed -n '/^=== message 1/,/^=== message 2/p' | sed '$d'

heading "What the news server now holds in kelvo.test2 (the posted message last)"
exec 3<> "/dev/tcp/127.0.0.1/$port"
read -r _ <&3
printf 'GROUP kelvo.test2\r\n' >&3
read -r _ _ _ last _ <&3
printf 'ARTICLE %s\r\nQUIT\r\n' "$last" >&3
while IFS= read -r line <&3; do
  line="${line%$'\r'}"
  [ "$line" = . ] && break
  [[ "$line" == ..* ]] && line="${line#.}"
  printf '    %s\n' "$line"
done
exec 3>&-

heading "newsrc, newsrc.all and kelvo.log"
sed 's/^/    /' "$demo/newsrc"
grep -c . "$demo/newsrc.all" | sed 's/^/    groups in newsrc.all: /'
sed 's/^/    /' "$demo/kelvo.log"

cat <<EOF

==== Where everything is
  the gateway home:  $demo (kelvo.cfg, newsrc, newsrc.old, newsrc.all, kelvo.log)
  the areas:         $demo/areas/test.sqd, .sqi (Squish), $demo/areas/test2/ (*.MSG)
  the programs:      $kelvo
                     $msgdump
                     $post
  the news server:   stopped now; start it again with
                       $server start $news $port
                     then run Kelvo by hand:
                       cd $demo && MAILGATE=$demo $kelvo -i -o -v
EOF
