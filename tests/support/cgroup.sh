# SPDX-License-Identifier: MIT
# Sourced after wrapper.sh by the scripts that run a test program in a cgroup of its own.
# make_cgroup CONTROLLER makes the group and sets `group` (its folder) and `version` (1 or 2):
# in cgroup v2 a child of the nearest group at or above this process's own that hands the
# controller to its children, else of the root (free of the rule that a group with children
# holds no processes); in v1 a child of this process's own group of that controller. It skips
# where the group cannot be made. When the script ends, whatever the test started and left in
# the group is ended by its PID (a program or an X server left behind by a killed test would keep
# CTest's output pipe open until the test's timeout), and the group is removed.

make_cgroup() {
  local controller=$1 own dir parent=
  group=
  version=
  if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    version=2
    own=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
    dir=/sys/fs/cgroup${own%/}
    while :; do
      if grep -qw "$controller" "$dir/cgroup.subtree_control" 2>/dev/null; then
        parent=$dir
        break
      fi
      [ "$dir" = /sys/fs/cgroup ] && break
      dir=${dir%/*}
    done
    if [ -z "$parent" ]; then
      grep -qw "$controller" /sys/fs/cgroup/cgroup.controllers ||
        skip "the cgroup v2 root does not offer the $controller controller"
      echo "+$controller" >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null ||
        skip "cannot enable the $controller controller for the root's children (read-only or delegated cgroups?)"
      parent=/sys/fs/cgroup
    fi
  elif [ -d "/sys/fs/cgroup/$controller" ]; then
    version=1
    own=$(awk -F: -v c="$controller" '$2 == c { print $3 }' /proc/self/cgroup)
    parent=/sys/fs/cgroup/$controller${own%/}
  else
    skip "no cgroup $controller controller is mounted at /sys/fs/cgroup"
  fi
  group=$parent/chatclient-$controller-$$
  mkdir "$group" 2>/dev/null || skip "cannot make a cgroup in $parent (read-only?)"
  trap remove_cgroup EXIT
}

remove_cgroup() {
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
