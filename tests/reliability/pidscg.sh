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

[ "$(id -u)" -eq 0 ] || skip "needs root to make a pids cgroup"

group=
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  own=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
  dir=/sys/fs/cgroup${own%/}
  parent=
  while :; do
    if grep -qw pids "$dir/cgroup.subtree_control" 2>/dev/null; then
      parent=$dir
      break
    fi
    [ "$dir" = /sys/fs/cgroup ] && break
    dir=${dir%/*}
  done
  if [ -z "$parent" ]; then
    grep -qw pids /sys/fs/cgroup/cgroup.controllers ||
      skip "the cgroup v2 root does not offer the pids controller"
    echo +pids >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null ||
      skip "cannot enable the pids controller for the root's children (read-only or delegated cgroups?)"
    parent=/sys/fs/cgroup
  fi
  group=$parent/chatclient-pids-$$
elif [ -d /sys/fs/cgroup/pids ]; then
  own=$(awk -F: '$2 == "pids" { print $3 }' /proc/self/cgroup)
  group=/sys/fs/cgroup/pids${own%/}/chatclient-pids-$$
else
  skip "no cgroup pids controller is mounted at /sys/fs/cgroup"
fi

mkdir "$group" 2>/dev/null || skip "cannot make a cgroup in ${group%/*} (read-only?)"
cleanup() {
  for _ in $(seq 50); do
    rmdir "$group" 2>/dev/null && return
    sleep 0.1
  done
  echo "could not remove $group" >&2
}
trap cleanup EXIT
[ -w "$group/pids.max" ] || skip "no pids.max in $group"
echo "pids cgroup: $group"

CHATCLIENT_PIDSCG=$group sh -c 'echo $$ >"$CHATCLIENT_PIDSCG/cgroup.procs" && exec "$@"' sh \
  "$test_program" "$@"
