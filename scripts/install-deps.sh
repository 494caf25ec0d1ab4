#!/bin/sh
# Installs the Debian packages that building and testing Kelvo need, when
# they are missing. Run as root; does nothing when all are present.
set -eu

packages="cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev"
[ "${1:-}" = "--with-news-server" ] && packages="$packages inn2"

missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
    missing="$missing $package"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
