#!/usr/bin/env bash
# Runs a command under a private Xvfb and passes on its exit status.
#
#   in_xvfb.sh WORK_DIR COMMAND [ARGS...]
set -euo pipefail

work=$1
shift
mkdir -p "$work"
artefacts=$work
source "$(dirname "$0")/xvfb.sh"

start_xvfb "$work/xvfb.log" || fail "no free display for Xvfb"
"$@"
