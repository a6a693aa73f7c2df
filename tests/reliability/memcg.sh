#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program in a memory cgroup of its own, limited to CHATCLIENT_MEMCG_LIMIT (1G by
# default) with no swap, and fails when the kernel killed anything in it for want of memory or
# the program did not end by itself. cgroup v2 (a child of the nearest group that hands the
# memory controller to its children, else of the root) or v1 (a child of this process's own
# memory group). The program learns the group's folder from CHATCLIENT_MEMCG. With
# CHATCLIENT_MEMCG_PROGRAM_ONLY=1 the test program runs outside the group and puts in it only
# what it means to limit (and may set the limit itself).
#
# CHATCLIENT_MEMCG_NEED_GIB says how much free space the log's file needs in the folder it goes
# to ($TMPDIR, else /var/tmp). Exits 77 (skipped), saying why, where the group cannot be made or
# the space is not there.
# shellcheck source=SCRIPTDIR/../support/wrapper.sh
. "$(dirname "$0")/../support/wrapper.sh"
# shellcheck source=SCRIPTDIR/../support/cgroup.sh
. "$(dirname "$0")/../support/cgroup.sh"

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

make_cgroup memory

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

if [ "${CHATCLIENT_MEMCG_PROGRAM_ONLY:-0}" = 1 ]; then
  # The test stays outside and puts only the program it tests in the group.
  CHATCLIENT_MEMCG=$group "$test_program" "$@"
else
  CHATCLIENT_MEMCG=$group sh -c 'echo $$ >"$CHATCLIENT_MEMCG/cgroup.procs" && exec "$@"' sh \
    "$test_program" "$@"
fi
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
