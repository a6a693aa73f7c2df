#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program in a pids cgroup of its own, with no limit until the program sets one
# (pids.max: how many tasks, threads included, the group may hold), as containers and services
# limit theirs. cgroup v2 (a child of the nearest group that hands the pids controller to its
# children, else of the root) or v1 (a child of this process's own pids group). The program
# learns the group's folder from CHATCLIENT_PIDSCG. Exits 77 (skipped), saying why, where the
# group cannot be made.
# shellcheck source=SCRIPTDIR/../support/wrapper.sh
. "$(dirname "$0")/../support/wrapper.sh"
# shellcheck source=SCRIPTDIR/../support/cgroup.sh
. "$(dirname "$0")/../support/cgroup.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root to make a pids cgroup"

make_cgroup pids
[ -w "$group/pids.max" ] || skip "no pids.max in $group"
echo "pids cgroup: $group"

CHATCLIENT_PIDSCG=$group sh -c 'echo $$ >"$CHATCLIENT_PIDSCG/cgroup.procs" && exec "$@"' sh \
  "$test_program" "$@"
