#!/bin/bash
# A private INN news server for Kelvo's tests: every file of the instance
# lives under one directory, it listens on 127.0.0.1 only, and it is
# stopped by the process ids it wrote. Needs Debian's inn2
# (scripts/install-deps.sh --with-news-server), openssl and root, from
# which innd and nnrpd switch themselves to the news user.
#
# Beside innd's port (plain, STARTTLS offered) the instance runs reader
# daemons on ports of their own for TLS and logins, with certificates of a
# private CA made at each start; `env` names them all.
#
#   inn-test-server.sh start DIR [PORT]     create the instance and start it
#   inn-test-server.sh stop DIR             stop it (harmless when stopped)
#   inn-test-server.sh env DIR              print its shell variables: ports,
#                                           CA and certificate files, login
#   inn-test-server.sh group DIR NAME [y|n|m]    add a group while it runs
#   inn-test-server.sh load DIR GROUP COUNT SIZE [REFERRED]
#                                           feed COUNT articles of about SIZE
#                                           bytes into GROUP; with REFERRED,
#                                           article n refers to one of
#                                           <r1@loader.kelvo.invalid> to
#                                           <rREFERRED@...>, and an odd n to
#                                           article n-1 after it
#   inn-test-server.sh post DIR FILE...     feed whole articles (header,
#                                           empty line, body) as they stand
set -euo pipefail

readonly news_bin=/usr/lib/news/bin
readonly marker=.kelvo-inn-test-server
# Groups every instance starts with; NAME FLAG.
readonly default_groups="kelvo.test y
kelvo.test2 y
kelvo.test3 y
kelvo.bench y
kelvo.readonly n
kelvo.moderated m"
# Connections from this address are a feed peer of innd, for a feeder that
# streams articles over TCP; 127.0.0.1 must never be one, or every reader
# gets "transit mode".
readonly feeder_address=127.0.0.2
# Reader daemons beside innd, one port each; NAME TLS CERTIFICATE ACCESS.
# TLS "implicit" speaks TLS from the first byte (NNTPS), "plain" offers
# STARTTLS when a certificate is named; "-" names none, and then STARTTLS
# draws 580. ACCESS "open" lets loopback in as innd's port does, "login"
# wants AUTHINFO USER/PASS first.
readonly reader_daemons="nntps implicit server open
nntps-wrong-host implicit wrong-host open
nntps-expired implicit expired open
nntps-self-signed implicit self-signed open
no-tls plain - open
login plain server login
login-nntps implicit server login"
readonly login_user=kelvo
# The name the wrong-host certificate is made out to.
readonly wrong_host_name=news.wrong-host.invalid

program="$(basename "$0")"

fail() {
  echo "$program: $*" >&2
  exit 1
}

usage() {
  sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
}

# Config files quote paths without escaping, so only plain path bytes.
absolute_dir() {
  [[ "$1" =~ ^[A-Za-z0-9._/+-]+$ ]] || fail "unsuitable directory name: $1"
  mkdir -p "$1"
  (cd "$1" && pwd -P)
}

instance_dir() {
  [ -d "$1" ] || fail "no instance in $1"
  (cd "$1" && pwd -P)
}

conf_of() { echo "$1/etc/inn.conf"; }
# Each reader daemon reads an inn.conf of its own, and the readers.conf of
# its ACCESS.
daemon_conf_of() { echo "$1/etc/inn-$2.conf"; }
readers_conf_of() {
  case "$2" in
    open) echo "$1/etc/readers.conf" ;;
    *) echo "$1/etc/readers-$2.conf" ;;
  esac
}

# ---- processes ------------------------------------------------------------

# A pid counts as the instance's only while its process still runs with one
# of the instance's inn.conf files as INNCONF: a recycled pid belongs to
# someone else.
is_instance_process() {
  local pid="$1" dir="$2" conf
  [[ "$pid" =~ ^[0-9]+$ ]] && [ -r "/proc/$pid/environ" ] || return 1
  conf="$({ tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | sed -n 's/^INNCONF=//p')"
  case "$conf" in
    "$dir"/etc/inn.conf | "$dir"/etc/inn-*.conf) return 0 ;;
    *) return 1 ;;
  esac
}

live_pids() {
  local dir="$1" pid
  [ -f "$dir/pids" ] || return 0
  while read -r pid; do
    is_instance_process "$pid" "$dir" && echo "$pid"
  done < "$dir/pids"
}

# Readers that innd and the reader daemons forked are recorded too, so that
# stop ends them with it.
record_reader_pids() {
  local dir="$1" pid child
  for pid in $(live_pids "$dir"); do
    for child in $(pgrep -P "$pid" 2>/dev/null || true); do
      grep -qx "$child" "$dir/pids" || echo "$child" >> "$dir/pids"
    done
  done
}

# Waits up to TENTHS tenths of a second until none of PIDS (default: all the
# instance's) runs any more.
wait_for_exit() {
  local dir="$1" tenths="$2" pids="${3:-}" pid alive
  while [ "$tenths" -gt 0 ]; do
    alive=""
    for pid in ${pids:-$(live_pids "$dir")}; do
      is_instance_process "$pid" "$dir" && alive=yes
    done
    [ -z "$alive" ] && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

signal_all() {
  local dir="$1" signal="$2" pid
  for pid in $(live_pids "$dir"); do kill "-$signal" "$pid" 2>/dev/null || true; done
}

# ---- NNTP over bash's /dev/tcp ---------------------------------------------

# Prints the server's greeting line, or fails.
greeting() {
  local port="$1" line
  exec 3<> "/dev/tcp/127.0.0.1/$port" || return 1
  if ! IFS= read -r -t 5 line <&3; then
    exec 3<&-
    return 1
  fi
  printf 'QUIT\r\n' >&3 || true
  exec 3<&-
  echo "${line%$'\r'}"
}

# Prints the GROUP reply for GROUP, or fails.
group_reply() {
  local port="$1" group="$2" line=""
  exec 3<> "/dev/tcp/127.0.0.1/$port" || return 1
  if IFS= read -r -t 5 line <&3 && printf 'GROUP %s\r\n' "$group" >&3; then
    IFS= read -r -t 10 line <&3 || line=""
    printf 'QUIT\r\n' >&3 || true
  fi
  exec 3<&-
  echo "${line%$'\r'}"
}

port_in_use() {
  ss -Htln "sport = :$1" 2>/dev/null | grep -q .
}

free_port() {
  local port tries=0
  while [ $tries -lt 100 ]; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || { echo "$port"; return 0; }
    tries=$((tries + 1))
  done
  fail "no free port found on 127.0.0.1"
}

# ---- the instance's files --------------------------------------------------

# Unix sockets (innd's control channel, ctlinnd's reply socket) must fit in
# 108 bytes; for a deep DIR the run folder moves to /tmp behind a link.
make_run_dir() {
  local dir="$1" target
  if [ ${#dir} -le 70 ]; then
    mkdir -p "$dir/run"
  else
    target="$(mktemp -d /tmp/kelvo-inn-run.XXXXXX)"
    ln -s "$target" "$dir/run"
    echo "$target" > "$dir/run-target"
  fi
}

# Writes FILE, the inn.conf of innd (and of the readers it spawns) or of a
# reader daemon; CERTIFICATE names the key pair under DIR/tls that nnrpd
# offers, or is "-" for none.
write_inn_conf() {
  local dir="$1" port="$2" file="$3" certificate="$4"
  cat > "$file" <<EOF
# A private test instance; every path is under $dir.
domain:                 kelvo.invalid
pathhost:               kelvo-test.invalid
server:                 127.0.0.1
port:                   $port
bindaddress:            127.0.0.1
nnrpdpostport:          $port
ovmethod:               tradindexed
hismethod:              hisv6
artcutoff:              0
nnrpdflags:             "-n"
nnrpdloadlimit:         0
pgpverify:              false
mta:                    "$dir/bin/mta %s"
mailcmd:                $news_bin/innmail
enableoverview:         true
storeonxref:            true
wireformat:             true
maxconnections:         100
clienttimeout:          600
nicekids:               0
doinnwatch:             false
htmlstatus:             false
status:                 0
timer:                  0
logipaddr:              false
hiscachesize:           256
pathnews:               /usr/lib/news
pathbin:                $news_bin
pathcontrol:            $news_bin/control
pathetc:                $dir/etc
pathfilter:             $dir/filter
pathdb:                 $dir/db
pathrun:                $dir/run
pathlog:                $dir/log
pathhttp:               $dir/http
pathspool:              $dir/spool
patharticles:           $dir/spool/articles
pathoverview:           $dir/spool/overview
pathincoming:           $dir/spool/incoming
pathtmp:                $dir/spool/incoming/tmp
pathoutgoing:           $dir/spool/outgoing
patharchive:            $dir/spool/archive
EOF
  # Without these keys nnrpd looks for pathetc/cert.pem, which is never
  # there, and answers STARTTLS with 580.
  [ "$certificate" = - ] || cat >> "$file" <<EOF
tlscertfile:            $dir/tls/$certificate.pem
tlskeyfile:             $dir/tls/$certificate.key
EOF
}

write_config_files() {
  local dir="$1"
  cat > "$dir/etc/incoming.conf" <<EOF
streaming:        true
max-connections:  8
peer loader {
  hostname:       "$feeder_address"
}
EOF
  echo "ME:::" > "$dir/etc/newsfeeds"
  echo "method tradspool { newsgroups: * class: 0 }" > "$dir/etc/storage.conf"
  printf '/remember/:11\n*:A:never:never:never\n' > "$dir/etc/expire.ctl"
  cat > "$dir/etc/readers.conf" <<'EOF'
auth "loopback" {
    hosts: "127.0.0.1, ::1, localhost, stdin"
    default: "<local>"
}
access "loopback" {
    users: "<local>"
    newsgroups: "*"
    access: RPAIN
}
EOF
  cat > "$dir/etc/inn-secrets.conf" <<'EOF'
cancels {
    canlockuser:  [ ]
    canlockadmin: [ ]
}
EOF
  echo "*:%s@moderators.kelvo.invalid" > "$dir/etc/moderators"
  : > "$dir/etc/passwd.nntp"
  chmod 640 "$dir/etc/passwd.nntp" "$dir/etc/inn-secrets.conf"
  # Mail for moderators (and INN's own) lands in DIR/mail, one file each.
  cat > "$dir/bin/mta" <<EOF
#!/bin/sh
umask 022
cat > "$dir/mail/\$(date +%s.%N).\$\$"
EOF
  chmod 755 "$dir/bin/mta"
}

write_group_files() {
  local dir="$1" name flag
  : > "$dir/db/active"
  : > "$dir/db/newsgroups"
  : > "$dir/db/active.times"
  : > "$dir/db/history"
  while read -r name flag; do
    printf '%s 0000000000 0000000001 %s\n' "$name" "$flag" >> "$dir/db/active"
    printf '%s\tKelvo test group.\n' "$name" >> "$dir/db/newsgroups"
    printf '%s %s kelvo-tests\n' "$name" "$(date +%s)" >> "$dir/db/active.times"
  done <<EOF
control n
control.cancel n
junk n
$default_groups
EOF
}

# ---- certificates -----------------------------------------------------------

# Made fresh at every start, so none can run out while tests use it. Elliptic
# curve keys: each takes a millisecond, where RSA takes a tenth of a second.
new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2> /dev/null
}

# `openssl ca` rather than `openssl x509 -req`: only it sets any start and
# end date, and an expired certificate needs an end in the past.
write_ca_conf() {
  local tls="$1"
  mkdir -p "$tls/ca-db"
  : > "$tls/ca-db/index.txt"
  echo 1000 > "$tls/ca-db/serial"
  cat > "$tls/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
database = $tls/ca-db/index.txt
serial = $tls/ca-db/serial
new_certs_dir = $tls/ca-db
certificate = $tls/ca.pem
private_key = $tls/ca.key
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = \$ENV::KELVO_SUBJECT_ALT_NAME
EOF
}

# NAME.pem and NAME.key for HOST (the common name) and ALT_NAMES, valid
# from START to END (openssl's YYYYMMDDHHMMSSZ); signed by the CA, or by
# itself as the CA for the extensions "authority".
sign_certificate() {
  local tls="$1" name="$2" extensions="$3" host="$4" alt_names="$5" start="$6" end="$7" self=""
  [ "$extensions" = authority ] && self=-selfsign
  new_key "$tls/$name.key"
  openssl req -new -key "$tls/$name.key" -subj "/CN=$host" -out "$tls/$name.csr" 2> /dev/null
  KELVO_SUBJECT_ALT_NAME="$alt_names" openssl ca -batch -notext -config "$tls/ca.cnf" $self \
    -extensions "$extensions" -startdate "$start" -enddate "$end" \
    -in "$tls/$name.csr" -out "$tls/$name.pem" 2> "$tls/$name.log" ||
    { cat "$tls/$name.log" >&2; return 1; }
  rm -f "$tls/$name.csr" "$tls/$name.log"
}

utc_stamp() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

# A private CA; signed by it, one certificate for the names a client on
# loopback connects to, one for another host, one that ran out a month ago;
# and a self-signed one for loopback with its SHA-256 fingerprint. The good
# ones are valid from a day back, so a clock a little behind takes them;
# the CA from before the expired one, so that one fails for its date alone.
make_certificates() {
  local tls="$1" local_names="IP:127.0.0.1,IP:::1,DNS:localhost" from until
  mkdir -p "$tls"
  from="$(utc_stamp '1 day ago')"
  until="$(utc_stamp '1 year')"
  write_ca_conf "$tls"
  sign_certificate "$tls" ca authority "Kelvo test CA" "" "$(utc_stamp '60 days ago')" "$until"
  sign_certificate "$tls" server server localhost "$local_names" "$from" "$until"
  sign_certificate "$tls" wrong-host server "$wrong_host_name" "DNS:$wrong_host_name" \
    "$from" "$until"
  sign_certificate "$tls" expired server localhost "$local_names" \
    "$(utc_stamp '30 days ago')" "$(utc_stamp '29 days ago')"
  new_key "$tls/self-signed.key"
  openssl req -x509 -new -key "$tls/self-signed.key" -subj "/CN=localhost" -days 365 \
    -addext "subjectAltName=$local_names" -out "$tls/self-signed.pem" 2> /dev/null
  openssl x509 -in "$tls/self-signed.pem" -noout -fingerprint -sha256 |
    sed 's/^[^=]*=//' > "$tls/self-signed.sha256"
  chmod 600 "$tls"/*.key
}

# ---- reader daemons -----------------------------------------------------------

# The files of the reader daemons, and DIR/env with what a test needs to
# reach them (start adds their ports).
write_daemon_files() {
  local dir="$1" port="$2" password name tls certificate access
  password="pw-$(openssl rand -hex 12)"
  printf '%s:%s\n' "$login_user" "$(openssl passwd -5 "$password")" > "$dir/etc/login.passwd"
  chmod 640 "$dir/etc/login.passwd"
  cat > "$(readers_conf_of "$dir" login)" <<EOF
auth "login" {
    hosts: "127.0.0.1, ::1, localhost"
    auth: "ckpasswd -f $dir/etc/login.passwd"
}
access "login" {
    users: "$login_user"
    newsgroups: "*"
    access: RPA
}
EOF
  while read -r name tls certificate access; do
    write_inn_conf "$dir" "$port" "$(daemon_conf_of "$dir" "$name")" "$certificate"
  done <<< "$reader_daemons"
  cat > "$dir/env" <<EOF
KELVO_INN_CA_FILE=$dir/tls/ca.pem
KELVO_INN_SELF_SIGNED_CERT_FILE=$dir/tls/self-signed.pem
KELVO_INN_SELF_SIGNED_FINGERPRINT=$(cat "$dir/tls/self-signed.sha256")
KELVO_INN_WRONG_HOST_NAME=$wrong_host_name
KELVO_INN_USER=$login_user
KELVO_INN_PASSWORD=$password
EOF
  chmod 600 "$dir/env"
}

# nnrpd binds its port before it detaches, so a taken port fails here.
start_daemon() {
  local dir="$1" name="$2" tls="$3" access="$4" port="$5" tenths flags=""
  [ "$tls" = implicit ] && flags=-S
  rm -f "$dir/run/nnrpd-$port.pid"
  INNCONF="$(daemon_conf_of "$dir" "$name")" "$news_bin/nnrpd" -D -n -4 127.0.0.1 -p "$port" \
    -c "$(readers_conf_of "$dir" "$access")" $flags 2>> "$dir/log/nnrpd.start" || return 1
  for tenths in $(seq 50); do
    [ -s "$dir/run/nnrpd-$port.pid" ] && break
    sleep 0.1
  done
  [ -s "$dir/run/nnrpd-$port.pid" ] || return 1
  cat "$dir/run/nnrpd-$port.pid" >> "$dir/pids"
}

# KELVO_INN_NNTPS_WRONG_HOST_PORT for nntps-wrong-host.
port_variable() {
  local upper
  upper="$(echo "$1" | tr 'a-z-' 'A-Z_')"
  echo "KELVO_INN_${upper}_PORT"
}

# " nntps 41234 no-tls 52345 ...", from DIR/env.
daemon_ports() {
  local dir="$1" name tls certificate access
  while read -r name tls certificate access; do
    printf ' %s %s' "$name" "$(sed -n "s/^$(port_variable "$name")=//p" "$dir/env")"
  done <<< "$reader_daemons"
}

start_daemons() {
  local dir="$1" name tls certificate access port
  while read -r name tls certificate access; do
    for _ in 1 2 3 4 5; do
      port="$(free_port)"
      start_daemon "$dir" "$name" "$tls" "$access" "$port" && break
      port=""
    done
    [ -n "$port" ] || { cat "$dir/log/nnrpd.start" >&2; return 1; }
    echo "$(port_variable "$name")=$port" >> "$dir/env"
  done <<< "$reader_daemons"
}

create_instance() {
  local dir="$1" port="$2" sub
  for sub in etc db log http filter bin mail spool/articles spool/overview \
             spool/incoming/tmp spool/outgoing spool/archive; do
    mkdir -p "$dir/$sub"
  done
  make_run_dir "$dir"
  make_certificates "$dir/tls"
  write_inn_conf "$dir" "$port" "$(conf_of "$dir")" server
  write_config_files "$dir"
  write_daemon_files "$dir" "$port"
  write_group_files "$dir"
  chown -R news:news "$dir"
  [ -f "$dir/run-target" ] && chown news:news "$(cat "$dir/run-target")"
  (cd "$dir/db" && as_news "$dir" "$news_bin/makedbz" -i -o -s 500000) ||
    fail "makedbz failed in $dir/db"
}

as_news() {
  local dir="$1"
  shift
  runuser -u news -- env INNCONF="$(conf_of "$dir")" "$@"
}

# ---- subcommands ------------------------------------------------------------

# The news user runs innd; it must be able to reach DIR.
check_reachable_by_news() {
  runuser -u news -- test -x "$1" ||
    fail "the news user cannot enter $1 (innd runs as news): pick a directory it can reach"
}

clear_dir() {
  local dir="$1"
  if [ -n "$(ls -A "$dir")" ]; then
    [ -f "$dir/$marker" ] ||
      fail "$dir is not empty and holds no test instance; not touching it"
    stop_instance "$dir" > /dev/null
    find "$dir" -mindepth 1 -delete
  fi
  touch "$dir/$marker"
}

start_innd() {
  local dir="$1" port="$2" tenths line
  rm -f "$dir/run/innd.pid"
  INNCONF="$(conf_of "$dir")" "$news_bin/innd" -t 2 2> "$dir/log/innd.start" || return 1
  for tenths in $(seq 50); do
    [ -s "$dir/run/innd.pid" ] && break
    sleep 0.1
  done
  [ -s "$dir/run/innd.pid" ] || return 1
  cat "$dir/run/innd.pid" > "$dir/pids"
  for tenths in $(seq 100); do
    line="$(greeting "$port" 2>/dev/null)" && break
    [ -z "$(live_pids "$dir")" ] && return 1
    sleep 0.1
  done
  [[ "${line:-}" == 200* ]] || return 1
}

cmd_start() {
  [ $# -ge 1 ] && [ $# -le 2 ] || usage
  [ "$(id -u)" = 0 ] || fail "start needs root (innd switches itself to news)"
  [ -x "$news_bin/innd" ] ||
    fail "INN is not installed: run scripts/install-deps.sh --with-news-server"
  local dir given_port="${2:-}" port
  dir="$(absolute_dir "$1")"
  if [ -n "$given_port" ]; then
    [[ "$given_port" =~ ^[0-9]+$ ]] && [ "$given_port" -gt 0 ] && [ "$given_port" -lt 65536 ] ||
      fail "bad port: $given_port"
    port_in_use "$given_port" && fail "port $given_port is in use"
  fi
  check_reachable_by_news "$dir"
  # A port picked here may be taken before innd binds it; then pick again.
  for _ in 1 2 3 4 5; do
    clear_dir "$dir"
    port="${given_port:-$(free_port)}"
    create_instance "$dir" "$port"
    if start_innd "$dir" "$port"; then
      echo "$port" > "$dir/port"
      echo "KELVO_INN_STARTTLS_PORT=$port" >> "$dir/env"
      if ! start_daemons "$dir"; then
        stop_instance "$dir" > /dev/null
        fail "nnrpd did not start in $dir"
      fi
      echo "INN test server in $dir on 127.0.0.1:$port (pid $(head -n 1 "$dir/pids"))"
      echo "reader daemons:$(daemon_ports "$dir")"
      return 0
    fi
    stop_instance "$dir" > /dev/null
    [ -z "$given_port" ] || break
  done
  cat "$dir/log/innd.start" >&2 2>/dev/null || true
  fail "innd did not start in $dir (port $port)"
}

stop_instance() {
  local dir="$1" innd_pid
  [ -f "$dir/pids" ] || { echo "no INN test server running in $dir"; return 0; }
  record_reader_pids "$dir"
  innd_pid="$(head -n 1 "$dir/pids")"
  if [ -n "$(live_pids "$dir")" ]; then
    # innd stops at once on a shutdown; readers it forked live on until
    # their client leaves, so they get a signal.
    INNCONF="$(conf_of "$dir")" "$news_bin/ctlinnd" -s -t 10 shutdown "tests done" \
      > /dev/null 2>&1 || true
    wait_for_exit "$dir" 100 "$innd_pid" || true
    signal_all "$dir" TERM
    if ! wait_for_exit "$dir" 30; then
      signal_all "$dir" KILL
      wait_for_exit "$dir" 30 || fail "processes of $dir did not end: $(live_pids "$dir")"
    fi
  fi
  rm -f "$dir/pids" "$dir/port" "$dir/env"
  if [ -f "$dir/run-target" ]; then
    rm -rf "$(cat "$dir/run-target")"
    rm -f "$dir/run-target" "$dir/run"
  fi
  echo "INN test server in $dir stopped"
}

cmd_stop() {
  [ $# -eq 1 ] || usage
  [ -d "$1" ] || { echo "no INN test server in $1"; return 0; }
  stop_instance "$(instance_dir "$1")"
}

running_port() {
  local dir="$1"
  [ -s "$dir/port" ] && [ -n "$(live_pids "$dir")" ] ||
    fail "no INN test server running in $dir"
  cat "$dir/port"
}

cmd_env() {
  [ $# -eq 1 ] || usage
  local dir port
  dir="$(instance_dir "$1")"
  port="$(running_port "$dir")"
  echo "export NNTPSERVER=127.0.0.1:$port"
  echo "export KELVO_TEST_NNTP_PORT=$port"
  echo "export KELVO_INN_DIR=$dir"
  echo "export INNCONF=$(conf_of "$dir")"
  sed 's/^/export /' "$dir/env"
}

check_group_name() {
  [[ "$1" =~ ^[a-z0-9][a-z0-9.+_-]*$ ]] || fail "bad group name: $1"
}

cmd_group() {
  [ $# -ge 2 ] && [ $# -le 3 ] || usage
  local dir name="$2" flag="${3:-y}"
  dir="$(instance_dir "$1")"
  check_group_name "$name"
  [[ "$flag" =~ ^[ynm]$ ]] || fail "bad group flag: $flag (y, n or m)"
  running_port "$dir" > /dev/null
  INNCONF="$(conf_of "$dir")" "$news_bin/ctlinnd" -s -t 10 newgroup "$name" "$flag" kelvo-tests ||
    fail "ctlinnd newgroup $name failed"
}

# An rnews batch of COUNT articles whose bodies fill them to about SIZE bytes.
article_batch() {
  local group="$1" count="$2" size="$3" run_id="$4" referred="${5:-0}"
  LC_ALL=C awk -v group="$group" -v count="$count" -v size="$size" -v referred="$referred" \
      -v run="$run_id" -v date="$(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S +0000')" '
    BEGIN {
      line = "The quick brown fox jumps over the lazy dog; a line of a test article."
      for (n = 1; n <= count; n++) {
        references = ""
        if (referred > 0) {
          references = "References: <r" ((n * 7919) % referred + 1) "@loader.kelvo.invalid>"
          if (n % 2 == 1 && n > 1) references = references " <" (n - 1) "." run "@loader.kelvo.invalid>"
          references = references "\n"
        }
        head = "Path: kelvo-loader!not-for-mail\n" \
               "From: Kelvo Loader <loader@kelvo.invalid>\n" \
               "Newsgroups: " group "\n" \
               "Subject: Load article " n "\n" \
               "Message-ID: <" n "." run "@loader.kelvo.invalid>\n" \
               references \
               "Date: " date "\n\n"
        if (n == 1 || length(head) != head_length) {
          head_length = length(head)
          body = ""
          while (head_length + length(body) + length(line) + 1 <= size) body = body line "\n"
          if (body == "") body = "x\n"
        }
        printf "#! rnews %d\n%s%s", length(head) + length(body), head, body
      }
    }'
}

article_count() {
  local reply code count
  reply="$(group_reply "$1" "$2" 2>/dev/null)" || fail "no connection to port $1"
  read -r code count _ <<< "$reply"
  [ "$code" = 211 ] || fail "GROUP $2: $reply"
  echo "$count"
}

cmd_load() {
  [ $# -eq 4 ] || [ $# -eq 5 ] || usage
  local dir group="$2" count="$3" size="$4" referred="${5:-0}" port before after started finished run_id
  dir="$(instance_dir "$1")"
  check_group_name "$group"
  [[ "$count" =~ ^[0-9]+$ ]] && [[ "$size" =~ ^[0-9]+$ ]] && [[ "$referred" =~ ^[0-9]+$ ]] ||
    fail "COUNT, SIZE and REFERRED are numbers"
  port="$(running_port "$dir")"
  before="$(article_count "$port" "$group")"
  run_id="$(date +%s%N).$$"
  article_batch "$group" "$count" "$size" "$run_id" "$referred" > "$dir/spool/incoming/load.$run_id"
  chown news:news "$dir/spool/incoming/load.$run_id"
  started="$(date +%s%N)"
  # rnews hands the batch to innd over its local socket, as a feed.
  as_news "$dir" "$news_bin/rnews" -a "$dir/spool/incoming/load.$run_id" || fail "rnews failed"
  finished="$(date +%s%N)"
  rm -f "$dir/spool/incoming/load.$run_id"
  after="$(article_count "$port" "$group")"
  [ $((after - before)) -eq "$count" ] ||
    fail "$group holds $((after - before)) new articles, not $count"
  printf 'loaded %d articles of about %d bytes into %s in %d ms\n' \
    "$count" "$size" "$group" $(((finished - started) / 1000000))
}

cmd_post() {
  [ $# -ge 2 ] || usage
  local dir file batch
  dir="$(instance_dir "$1")"
  shift
  batch="$dir/spool/incoming/post.$(date +%s%N).$$"
  for file in "$@"; do
    [ -f "$file" ] || fail "no article file $file"
    printf '#! rnews %d\n' "$(wc -c < "$file")"
    cat "$file"
  done > "$batch"
  chown news:news "$batch"
  as_news "$dir" "$news_bin/rnews" -a "$batch" || fail "rnews failed"
  rm -f "$batch"
}

[ $# -ge 1 ] || usage
command="$1"
shift
case "$command" in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  env) cmd_env "$@" ;;
  group) cmd_group "$@" ;;
  load) cmd_load "$@" ;;
  post) cmd_post "$@" ;;
  *) usage ;;
esac
