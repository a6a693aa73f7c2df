# SPDX-License-Identifier: MIT
# Sourced by the scripts that run a test program inside something they make first (a network
# namespace, a memory cgroup): the program's path from the first argument, and a skip that
# CTest counts as skipped (the tests' SKIP_RETURN_CODE) rather than failed.
set -uo pipefail

test_program=$1
shift

skip() {
  echo "SKIP: $*" >&2
  exit 77
}
