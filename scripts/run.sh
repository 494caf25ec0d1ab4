#!/bin/sh
# Installs what is missing, builds Kelvo and runs its main job in a demo
# gateway home under demo/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
mkdir -p demo
[ -f demo/kelvo.cfg ] || printf 'from 2:250/10\ndomain example.org\n' > demo/kelvo.cfg
cd demo
MAILGATE=. ../build/src/run/kelvo "$@"
