#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program inside a network namespace of its own, beside a peer namespace that plays
# the hosts a client meets on a real network:
#   10.213.0.2  a host that answers normally
#   10.213.0.3  a host whose firewall drops every SYN to port 4500 (the attempt times out)
#   10.213.0.4  a host that rejects port 4500 with ICMP host-unreachable
#   10.213.0.9  no host at all on the link (nobody answers ARP)
#   10.214.0.1  a network with no route to it
# The client's namespace gives up a connect after one SYN retry, so a timeout takes seconds, and
# gives up on a missing neighbour after one ARP request. The test learns the peer namespace's
# name from CHATCLIENT_NETNS_PEER, to listen there (setns) and to change its firewall.
# Everything is torn down on exit. Exits 77 (skipped) where namespaces cannot be made.
# shellcheck source=SCRIPTDIR/../support/wrapper.sh
. "$(dirname "$0")/../support/wrapper.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root to create network namespaces"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"
command -v nft >/dev/null || skip "nft (nftables) is not installed"

client=chatrel-c-$$
peer=chatrel-p-$$
cleanup() {
  ip netns del "$client" 2>/dev/null
  ip netns del "$peer" 2>/dev/null
}
trap cleanup EXIT

ip netns add "$client" 2>/dev/null || skip "not permitted to create a network namespace"
ip netns add "$peer" || skip "not permitted to create a network namespace"

set -e
ip link add "vc$$" type veth peer name "vp$$"
ip link set "vc$$" netns "$client"
ip link set "vp$$" netns "$peer"
ip -n "$client" link set lo up
ip -n "$peer" link set lo up
ip -n "$client" addr add 10.213.0.1/24 dev "vc$$"
for host in 2 3 4; do
  ip -n "$peer" addr add "10.213.0.$host/24" dev "vp$$"
done
ip -n "$client" link set "vc$$" up
ip -n "$peer" link set "vp$$" up
ip netns exec "$client" sysctl -qw net.ipv4.tcp_syn_retries=1
# One ARP request, so that a missing host is known to be missing before the SYN times out.
ip netns exec "$client" sysctl -qw "net.ipv4.neigh.vc$$.mcast_solicit=1"
ip netns exec "$peer" nft -f - <<'NFT'
table inet chatrel {
  chain input {
    type filter hook input priority 0;
    ip daddr 10.213.0.3 tcp dport 4500 drop
    ip daddr 10.213.0.4 tcp dport 4500 reject with icmp type host-unreachable
  }
}
NFT
set +e

CHATCLIENT_NETNS=1 CHATCLIENT_NETNS_PEER=$peer ip netns exec "$client" "$test_program" "$@"
