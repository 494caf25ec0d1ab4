#!/bin/sh
# Installs the Debian packages that building and testing Kelvo need, when
# they are missing. Run as root; does nothing when all are present.
#   --with-news-server  also INN (inn2), which the demo and the end-to-end
#                       tests run privately through scripts/inn-test-server.sh;
#                       the system's own INN service is left stopped and
#                       disabled.
#   --with-lintian      also lintian and logrotate, with which the tests check
#                       the .deb and its log rotation.
#   --with-fuzzer       also clang and its runtime libraries (libFuzzer and
#                       the sanitizers), which build the fuzz targets of fuzz/.
# Every install is without recommended packages.
set -eu

# libssl-dev is OpenSSL for Kelvo's TLS; ca-certificates is the system's
# trust store that TLS verifies servers against unless tlscafile names other
# certificates. openssl makes the certificates of the test server's TLS
# readers, and its s_client is the tests' independent TLS client.
# crashmail is the real tosser the round-trip tests run beside Kelvo.
# strace counts the system calls per stored message for store_bench.
packages="cmake g++ make dpkg-dev file libgtest-dev libgmock-dev libbenchmark-dev man-db groff-base libssl-dev ca-certificates openssl crashmail strace"
with_news_server=no
for option in "$@"; do
  case "$option" in
    --with-news-server) with_news_server=yes ;;
    --with-lintian) packages="$packages lintian logrotate" ;;
    --with-fuzzer) packages="$packages clang libclang-rt-dev" ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

package_state() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true
}

installed() {
  package_state "$1" | grep -q "ok installed"
}

missing=""
for package in $packages; do
  installed "$package" || missing="$missing $package"
done

news_server_ready() {
  [ "$with_news_server" = no ] || installed inn2
}

[ -z "$missing" ] && news_server_ready && exit 0

if [ "$(id -u)" != 0 ]; then
  news_server_ready || missing="$missing inn2"
  echo "install-deps.sh: only root can install the missing packages:$missing" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq

install_packages() {
  apt-get install -y -qq --no-install-recommends "$@"
}

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  install_packages $missing
fi

news_server_ready && exit 0

# Maintainer scripts must not start INN (nor the mail and cron daemons it
# depends on): the tests run their own instance on a loopback port. A
# policy-rc.d that exits 101 forbids every start while the install runs;
# the machine's own one, if any, is put back afterwards.
policy=/usr/sbin/policy-rc.d
saved_policy=""
restore_policy() {
  rm -f "$policy"
  if [ -n "$saved_policy" ]; then
    mv "$saved_policy" "$policy"
    saved_policy=""
  fi
}
if [ -e "$policy" ]; then
  saved_policy="$policy.kelvo-saved"
  mv "$policy" "$saved_policy"
fi
trap restore_policy EXIT
trap 'exit 1' INT TERM HUP
printf '#!/bin/sh\n# Written by Kelvo'"'"'s install-deps.sh for the time of an install.\nexit 101\n' > "$policy"
chmod 755 "$policy"

# inn2 depends on a cron daemon and a mail transport agent; on a machine
# that has neither, apt brings in cron and exim4. Say so before it does.
news_packages="$(apt-get install -s -qq --no-install-recommends inn2 |
  sed -n 's/^Inst \([^ ]*\).*/\1/p' | tr '\n' ' ')"
echo "Installing inn2 and what it depends on: $news_packages"

# INN's configure step fails when it cannot tell the machine's domain
# ("domain not set in inn.conf"). inn.conf comes with inn2-inews, which
# inn2 pre-depends on and which has no configure step of its own: so
# inn2-inews goes first, then inn.conf gets a domain, then inn2 is
# configured without an error. The tests' own instance never reads the
# system's inn.conf.
set_news_domain() {
  conf=/etc/news/inn.conf
  [ -n "$(hostname -d 2>/dev/null || true)" ] && return 0
  grep -q '^[[:space:]]*domain:[[:space:]]*[^[:space:]]' "$conf" && return 0
  echo "Setting 'domain: invalid' in $conf: the host name has no domain part"
  printf 'domain: invalid\n' >> "$conf"
}

installed inn2-inews || install_packages inn2-inews
set_news_domain
install_packages inn2
if ! installed inn2; then
  echo "install-deps.sh: inn2 is not fully installed: $(package_state inn2)" >&2
  exit 1
fi
# Left enabled, the system's INN would start at the next boot and hold
# port 119 for nothing; update-rc.d disables both its init script and its
# systemd unit, with or without a running systemd.
update-rc.d inn2 disable > /dev/null
echo "The system's INN service (inn2) is installed stopped and disabled."
