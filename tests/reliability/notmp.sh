#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program in a mount namespace of its own where neither place the log may make its
# file in takes one: $TMPDIR (a file system of the test's, from smallfs.sh) read-only, and
# /var/tmp a read-only tmpfs. The program may make $TMPDIR writable again (mount(2) with
# MS_REMOUNT), in its namespace alone. Exits 77 (skipped), saying why, where it cannot (not
# root, no unshare, no $TMPDIR of the test's own).
# shellcheck source=SCRIPTDIR/../support/wrapper.sh
. "$(dirname "$0")/../support/wrapper.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root for a mount namespace"
command -v unshare >/dev/null || skip "no unshare here"
[ -n "${CHATCLIENT_SMALLFS:-}" ] || skip "no file system of the test's own (run under smallfs.sh)"

# shellcheck disable=SC2016
exec unshare --mount --propagation private -- sh -c '
  mount -o remount,bind,ro "$CHATCLIENT_SMALLFS" &&
    mount -t tmpfs -o ro,size=1m none /var/tmp || exit 77
  exec "$@"' sh "$test_program" "$@"
