#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <mutex>

#include "common/session_proof.h"

// Session codes handed out in handshakes. Each is good for one redemption within its lifetime; a code
// is looked for in constant time, so the time taken tells nothing about the codes held.
class CodeStore {
  public:
    explicit CodeStore(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}
    void remember(const Secret& code);
    bool redeem(const Secret& code);

  private:
    struct Held {
        Secret code;
        std::chrono::steady_clock::time_point expiry;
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
    Secret open();
    bool isOpen(const Secret& cookie) const;

  private:
    mutable std::mutex mutex_;
    std::deque<Secret> sessions_;
};
