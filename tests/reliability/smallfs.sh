#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program with $TMPDIR, where the log makes its file, on a small file system of its
# own: a loop-mounted ext4 of CHATCLIENT_SMALLFS_MIB (160) MiB, which the program learns from
# CHATCLIENT_SMALLFS, so that it can fill the disk for real and make room again. Exits 77
# (skipped), saying why, where it cannot be made (not root, no loop device).
# shellcheck source=SCRIPTDIR/../support/wrapper.sh
. "$(dirname "$0")/../support/wrapper.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root to mount a file system"
command -v mkfs.ext4 >/dev/null || skip "no mkfs.ext4 here"

work=$(mktemp -d)
mnt=$work/mnt
mkdir "$mnt"
cleanup() {
  # A process the test started may still hold a file there for a moment as it ends: the file
  # system is then detached at once and goes when the last one does.
  umount "$mnt" 2>/dev/null || umount -l "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s "${CHATCLIENT_SMALLFS_MIB:-160}M" "$work/disk.img"
mkfs.ext4 -q -F -m 0 "$work/disk.img" || skip "mkfs.ext4 failed"
mount -o loop "$work/disk.img" "$mnt" 2>/dev/null || skip "no loop device to mount it on"

CHATCLIENT_SMALLFS=$mnt TMPDIR=$mnt "$test_program" "$@"
