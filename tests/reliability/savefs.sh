#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program in a mount namespace of its own, with two folders that refuse a file:
#   CHATCLIENT_FULL_FS    the root of a small ext4 file system (4 MiB, on a loop device) that is
#                         nearly full
#   CHATCLIENT_READ_ONLY  a folder mounted read-only, holding one file (old.txt)
# The mounts end with the namespace; the image and the folders are removed on exit. Root only
# (CI runs as root); exits 77 (skipped), saying why, elsewhere.
# shellcheck source=SCRIPTDIR/../support/wrapper.sh
. "$(dirname "$0")/../support/wrapper.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root to mount a file system"
command -v mkfs.ext4 >/dev/null || skip "mkfs.ext4 (e2fsprogs) is not installed"
command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/chatclient-smallfs-XXXXXX") || skip "no folder to work in"
trap 'rm -rf "$work"' EXIT
mkdir "$work/full" "$work/ro"
truncate -s 4M "$work/image"
mkfs.ext4 -q -F -m 0 "$work/image" >/dev/null 2>&1 || skip "mkfs.ext4 failed"
echo "kept as it was" >"$work/ro/old.txt"

# shellcheck disable=SC2016
CHATCLIENT_FULL_FS=$work/full CHATCLIENT_READ_ONLY=$work/ro \
  unshare --mount --propagation private sh -c '
    mount -o loop "$0/image" "$0/full" || exit 77
    mount --bind "$0/ro" "$0/ro" && mount -o remount,bind,ro "$0/ro" || exit 77
    exec "$@"' "$work" "$test_program" "$@"
status=$?
[ "$status" -ne 77 ] || skip "cannot mount a loop device or a read-only folder here"
exit "$status"
