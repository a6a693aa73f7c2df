// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>

#include <limits>

namespace platform {

// NOTE: Linux answers close() with a reset, and drops what it still holds to send, when
// received bytes are unread, and also when bytes arrive after the close. A connection the
// program lets go of while the peer may still send therefore keeps its descriptor a little
// longer: its sending side shut, so the peer reads to the end, and whatever arrives discarded,
// until the peer has acknowledged every byte, the peer closes or fails, or the peer has taken
// nothing for a while (it is not reading, and waiting longer would not help).
class Linger {
public:
    // Takes `fd` over and shuts its sending side; the descriptor closes with this object.
    explicit Linger(int fd);
    ~Linger();
    Linger(const Linger &) = delete;
    Linger &operator=(const Linger &) = delete;

    // Discards what has arrived. True once the descriptor may close without loss.
    bool done();

    // Waits until done(), `limitMs` at most.
    void finish(int limitMs);

    // How often done() is asked while the event loop runs.
    static constexpr int kPollMs = 10;

private:
    static constexpr int kStallMs = 1000;

    int m_fd;
    int m_unacknowledged = std::numeric_limits<int>::max();
    QElapsedTimer m_sinceProgress;
};

}  // namespace platform
