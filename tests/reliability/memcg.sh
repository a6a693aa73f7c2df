#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program in a memory cgroup of its own, limited to CHATCLIENT_MEMCG_LIMIT (1G by
# default) with no swap, and fails when the kernel killed anything in it for want of memory or
# the program did not end by itself. cgroup v2 (a child of the nearest group that hands the
# memory controller to its children, else of the root) or v1 (a child of this process's own
# memory group). The program learns the group's folder from CHATCLIENT_MEMCG.
#
# CHATCLIENT_MEMCG_NEED_GIB says how much free space the log's file needs in the folder it goes
# to ($TMPDIR, else /var/tmp). Exits 77 (skipped), saying why, where the group cannot be made or
# the space is not there.
# shellcheck source=SCRIPTDIR/../support/wrapper.sh
. "$(dirname "$0")/../support/wrapper.sh"

limit=${CHATCLIENT_MEMCG_LIMIT:-1G}
need_gib=${CHATCLIENT_MEMCG_NEED_GIB:-0}

[ "$(id -u)" -eq 0 ] || skip "needs root to make a memory cgroup"

# The log's file goes where LogArea puts it: $TMPDIR, else /var/tmp, never on a tmpfs.
is_tmpfs() { [ "$(stat -f -c %T "$1")" = tmpfs ] || [ "$(stat -f -c %T "$1")" = ramfs ]; }
store=/var/tmp
if [ -n "${TMPDIR:-}" ] && [ -d "$TMPDIR" ] && ! is_tmpfs "$TMPDIR"; then
  store=$TMPDIR
fi
if [ "$need_gib" -gt 0 ]; then
  ! is_tmpfs "$store" || skip "$store is held in memory: the log would have no file to page out to"
  free_kib=$(df -Pk "$store" | awk 'NR == 2 { print $4 }')
  [ "$free_kib" -ge $((need_gib << 20)) ] ||
    skip "$store has $((free_kib >> 20)) GiB free; the log's file needs $need_gib GiB with margin"
fi

group=
version=
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  version=2
  own=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
  # The nearest group at or above this process's own whose children get the memory controller.
  dir=/sys/fs/cgroup${own%/}
  parent=
  while :; do
    if grep -qw memory "$dir/cgroup.subtree_control" 2>/dev/null; then
      parent=$dir
      break
    fi
    [ "$dir" = /sys/fs/cgroup ] && break
    dir=${dir%/*}
  done
  # Else the root's, which is free of the rule that a group with children holds no processes.
  if [ -z "$parent" ]; then
    grep -qw memory /sys/fs/cgroup/cgroup.controllers ||
      skip "the cgroup v2 root does not offer the memory controller"
    echo +memory >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null ||
      skip "cannot enable the memory controller for the root's children (read-only or delegated cgroups?)"
    parent=/sys/fs/cgroup
  fi
  group=$parent/chatclient-memcg-$$
elif [ -d /sys/fs/cgroup/memory ]; then
  version=1
  own=$(awk -F: '$2 == "memory" { print $3 }' /proc/self/cgroup)
  group=/sys/fs/cgroup/memory${own%/}/chatclient-memcg-$$
else
  skip "no cgroup memory controller is mounted at /sys/fs/cgroup"
fi

mkdir "$group" 2>/dev/null || skip "cannot make a cgroup in ${group%/*} (read-only?)"
cleanup() {
  # What the test started and left behind when it was killed (the program, its X server) would
  # keep CTest's output pipe open until the test's timeout: end each of them, by its PID.
  if [ -f "$group/cgroup.procs" ]; then
    while read -r pid; do kill -KILL "$pid" 2>/dev/null; done <"$group/cgroup.procs"
  fi
  # The group empties once its processes have ended; wait for that before removing it.
  for _ in $(seq 50); do
    rmdir "$group" 2>/dev/null && return
    sleep 0.1
  done
  echo "could not remove $group" >&2
}
trap cleanup EXIT

if [ "$version" = 2 ]; then
  echo "$limit" >"$group/memory.max" || skip "cannot set memory.max in $group"
  [ -f "$group/memory.swap.max" ] && echo 0 >"$group/memory.swap.max"
  ooms() { awk '$1 == "oom_kill" { print $2 }' "$group/memory.events"; }
  peak() { cat "$group/memory.peak" 2>/dev/null || echo unknown; }
else
  echo "$limit" >"$group/memory.limit_in_bytes" || skip "cannot set memory.limit_in_bytes in $group"
  # Swap counts with memory (where the kernel accounts it), so none is used beyond the limit.
  [ -f "$group/memory.memsw.limit_in_bytes" ] &&
    echo "$limit" >"$group/memory.memsw.limit_in_bytes" 2>/dev/null
  ooms() { awk '$1 == "oom_kill" { print $2 }' "$group/memory.oom_control"; }
  peak() { cat "$group/memory.max_usage_in_bytes"; }
fi
echo "memory cgroup (v$version): $group, limit $limit, no swap"

CHATCLIENT_MEMCG=$group sh -c 'echo $$ >"$CHATCLIENT_MEMCG/cgroup.procs" && exec "$@"' sh \
  "$test_program" "$@"
status=$?

killed=$(ooms)
echo "cgroup: ${killed:-?} processes killed for want of memory; peak charge $(peak) bytes" \
  "(memory and page cache)"
if [ "${killed:-0}" != 0 ]; then
  echo "FAIL: the kernel killed a process in the group (oom_kill $killed)" >&2
  exit 1
fi
if [ "$status" -gt 128 ]; then
  echo "FAIL: the test ended by signal $((status - 128))" >&2
fi
exit "$status"
