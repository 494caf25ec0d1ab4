#!/bin/sh
# Makes the Debian package with CPack into a folder of its own, has lintian
# check it, and runs the packaged kelvo: lintian must report no error (E:),
# and the stripped program must still start and name its version. The log
# rotation must be a conffile in /etc/logrotate.d that logrotate reads
# without a complaint, and the example timer and service must be units
# that systemd reads without one (each checked where the tool is there).
# Usage: check-package.sh CPACK CPACK-CONFIG OUTPUT-DIR VERSION
# Exits 77 (skipped) where lintian is not installed.
set -eu
cpack="$1" config="$2" out="$3" version="$4"

if ! command -v lintian > /dev/null 2>&1; then
  echo "lintian is not installed (scripts/install-deps.sh --with-lintian)"
  exit 77
fi

rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" --config "$config" -B "$out" > "$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
set -- "$out"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "cpack made no single .deb: $*"; exit 1; }
deb="$1"
echo "package: $deb"

status=0
# Lintian's "root privileges" notice is noise here: the suite runs as root.
lintian --info "$deb" > "$out/lintian.log" 2>&1 || status=1
grep -v 'running with root privileges' "$out/lintian.log" || true
if grep -q '^E: ' "$out/lintian.log"; then
  status=1
fi
[ $status -eq 0 ] || echo "lintian reports errors"

dpkg-deb -x "$deb" "$out/root"
mkdir "$out/home"
: > "$out/home/kelvo.cfg"
usage="$(cd "$out/home" && "$out/root/usr/bin/kelvo" 2>&1)" || {
  echo "the packaged kelvo failed: $usage"
  status=1
}
case "$usage" in
  "Kelvo $version"*) ;;
  *) echo "the packaged kelvo does not name version $version: $usage"; status=1 ;;
esac
if [ "$(dpkg-deb -f "$deb" Package)" != kelvo ] ||
   ! dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | grep -qx /etc/logrotate.d/kelvo; then
  echo "/etc/logrotate.d/kelvo is not a conffile of the package"
  status=1
fi
if command -v logrotate > /dev/null 2>&1; then
  if ! logrotate --debug --state "$out/logrotate.state" "$out/root/etc/logrotate.d/kelvo" \
         > "$out/logrotate.log" 2>&1 || grep -q '^error' "$out/logrotate.log"; then
    echo "logrotate does not take the packaged rule:"
    cat "$out/logrotate.log"
    status=1
  fi
fi
if command -v systemd-analyze > /dev/null 2>&1; then
  # The service names the installed program; here that is the unpacked one.
  mkdir "$out/units"
  sed "s|/usr/bin/kelvo|$out/root/usr/bin/kelvo|" "$out/root/usr/share/doc/kelvo/examples/kelvo.service" \
    > "$out/units/kelvo.service"
  cp "$out/root/usr/share/doc/kelvo/examples/kelvo.timer" "$out/units/"
  complaints="$(systemd-analyze verify "$out/units/kelvo.service" "$out/units/kelvo.timer" 2>&1)" ||
    complaints="${complaints:-systemd-analyze failed}"
  if [ -n "$complaints" ]; then
    echo "systemd does not take the example units: $complaints"
    status=1
  fi
fi
exit $status
