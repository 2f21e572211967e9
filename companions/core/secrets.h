#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "common/session_proof.h"

// Which Control Center tab is the one in use: each opening's code takes a turn when it is handed out, and
// a tab that comes back (a reload) takes a new one. The session of the latest turn is the one in use.
using Turn = uint64_t;

// Session codes handed out in handshakes. Each is good for one redemption within its lifetime; a code
// is looked for in constant time, so the time taken tells nothing about the codes held.
class CodeStore {
  public:
    explicit CodeStore(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}
    void remember(const Secret& code, Turn turn);
    // The turn the code was handed out with, once; none for a code unknown, used or expired.
    std::optional<Turn> redeem(const Secret& code);

  private:
    struct Held {
        Secret code;
        std::chrono::steady_clock::time_point expiry;
        Turn turn;
    };

    std::chrono::milliseconds lifetime_;
    std::mutex mutex_;
    std::deque<Held> codes_;
};

// The nonces of handshakes accepted under this core's key: a handshake seen once is never accepted
// again. The oldest are forgotten beyond a bound far above the handshakes of the codes' lifetime.
class NonceMemory {
  public:
    // False when the nonce was accepted before.
    bool acceptOnce(const Secret& nonce);

  private:
    std::mutex mutex_;
    std::deque<Secret> accepted_;
};

// The Control Center's sessions, each named by a random cookie value, for the life of this core. The
// oldest are closed beyond a bound, so that redeemed codes cannot fill the memory.
class SessionStore {
  public:
    // A turn later than every one before it, for a code or a session that comes back.
    Turn nextTurn() { return ++lastTurn_; }
    Secret open(Turn turn);
    bool isOpen(const Secret& cookie) const;
    // The session comes back into use (its tab was reloaded): it takes the latest turn. False when it is
    // not open.
    bool takeTurn(const Secret& cookie);
    // Whether the session is open and holds the latest turn of those open: the one tab in use.
    bool isInUse(const Secret& cookie) const;

  private:
    struct Held {
        Secret cookie;
        Turn turn;
    };

    std::atomic<Turn> lastTurn_{0};
    mutable std::mutex mutex_;
    std::deque<Held> sessions_;
};
