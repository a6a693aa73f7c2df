// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// How long a connection goes on with a server that no longer answers, in TCP's own measures,
// given to every chat socket before it connects. A link that went away without a word (a pulled
// cable, a suspended laptop, a Wi-Fi gone, a NAT that forgot the connection) then ends as a reset
// does, where Linux would retransmit a message for some fifteen minutes and never notice an idle
// link at all.
struct LinkTimeouts {
    // What the user sent, unacknowledged by the server's TCP for this long, ends the connection
    // (TCP_USER_TIMEOUT); so does what waits that long for a server whose window stays shut,
    // which takes nothing.
    int unacknowledgedMs;
    // An idle connection probes the server once nothing came from it for this long
    // (TCP_KEEPIDLE), then every keepaliveIntervalS (TCP_KEEPINTVL); keepaliveProbes probes
    // unanswered end it (TCP_KEEPCNT). A live server answers each from its TCP: it reads
    // nothing.
    int keepaliveIdleS;
    int keepaliveIntervalS;
    int keepaliveProbes;
};

// The program's figures. A message waits 60 s for its acknowledgement. An idle link whose server
// is gone ends 105 s after the server was last heard from at the latest (45 s, then four probes
// 15 s apart); Linux ends it at 60 s, where the second probe would go, since once a probe went
// unanswered the user time-out bounds keepalive too. Either is within two minutes, and neither
// troubles a live link: a probe costs a segment each way, and the server's program reads nothing.
inline constexpr LinkTimeouts kLinkTimeouts {
    .unacknowledgedMs = 60'000,
    .keepaliveIdleS = 45,
    .keepaliveIntervalS = 15,
    .keepaliveProbes = 4,
};

// The figures TClientSocket gives each socket: kLinkTimeouts. It has a file of its own
// (linktimeouts.cpp), so that a test that must see a dead link end in seconds links its own
// definition in place of it; the program has no other way to change them.
LinkTimeouts linkTimeouts();

}  // namespace platform
