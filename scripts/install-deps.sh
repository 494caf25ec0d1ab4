#!/bin/sh
# Installs the Debian packages that building and testing Kelvo need, when
# they are missing. Run as root; does nothing when all are present.
# --with-news-server also installs INN (inn2), which the end-to-end tests
# run privately through scripts/inn-test-server.sh.
set -eu

# openssl makes the certificates of the test server's TLS readers, and its
# s_client is the tests' independent TLS client.
packages="cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev man-db groff-base openssl"
with_news_server=no
[ "${1:-}" = "--with-news-server" ] && with_news_server=yes

package_state() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true
}

missing=""
for package in $packages; do
  package_state "$package" | grep -q "ok installed" || missing="$missing $package"
done

news_server_ready() {
  [ "$with_news_server" = no ] || package_state inn2 | grep -q "ok installed"
}

[ -z "$missing" ] && news_server_ready && exit 0

if [ "$(id -u)" != 0 ]; then
  news_server_ready || missing="$missing inn2"
  echo "install-deps.sh: only root can install the missing packages:$missing" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  apt-get install -y -qq --no-install-recommends $missing
fi

news_server_ready && exit 0

# Maintainer scripts must not start INN (nor the mail and cron daemons it
# pulls in): the tests run their own instance on a loopback port. A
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

# INN's configure step fails when the host name has no domain part
# ("domain not set in inn.conf") and leaves the package half configured.
# A domain line in the system's inn.conf lets it finish; the tests' own
# instance never reads that file.
set_news_domain() {
  conf=/etc/news/inn.conf
  [ -f "$conf" ] || return 1
  grep -q '^[[:space:]]*domain:[[:space:]]*[^[:space:]]' "$conf" && return 1
  domain="$(hostname -d 2>/dev/null || true)"
  [ -n "$domain" ] || domain=invalid
  echo "Setting domain $domain in $conf (the host name has no domain part)"
  printf 'domain: %s\n' "$domain" >> "$conf"
}

echo "Installing: inn2"
if ! apt-get install -y -qq --no-install-recommends inn2; then
  set_news_domain || { echo "install-deps.sh: installing inn2 failed" >&2; exit 1; }
  dpkg --configure -a
fi
if ! package_state inn2 | grep -q "ok installed"; then
  echo "install-deps.sh: inn2 is not fully installed: $(package_state inn2)" >&2
  exit 1
fi
