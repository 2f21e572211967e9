/*
 * Holds the codes, nonces and session cookies in memory, each kind in a queue with its own mutex
 * and a fixed bound. New entries go to the back and a full queue drops its front. A code's turn
 * comes back when it is redeemed and can then be given to a new session; comparing turns tells
 * which session is in use.
 */
#include "secrets.h"

#include <sodium.h>

#include <algorithm>

namespace {

constexpr size_t kMostCodes = 256;
constexpr size_t kMostNonces = 4096;
constexpr size_t kMostSessions = 64;

// Whether held contains secret, comparing with every element in constant time.
template <typename Container, typename Project>
auto findSecret(Container& held, const Secret& secret, Project project) {
    auto match = held.end();
    for (auto it = held.begin(); it != held.end(); ++it) {
        // No early exit on a match: stopping there would let the time taken show the place of the
        // match. The iterator is good only while the caller holds the lock.
        if (PLSameBytes(project(*it), secret)) match = it;
    }
    return match;
}

}  // namespace

void CodeStore::remember(const Secret& code, Turn turn) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(codes_, [now](const Held& held) { return held.expiry <= now; });
    if (codes_.size() >= kMostCodes) codes_.pop_front();
    codes_.push_back({code.copy(), now + lifetime_, turn});
}

std::optional<Turn> CodeStore::redeem(const Secret& code) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Expired codes go before the search, so one whose expiry is exactly now no longer matches.
    std::erase_if(codes_, [now](const Held& held) { return held.expiry <= now; });
    const auto match = findSecret(codes_, code, [](const Held& held) -> const Secret& { return held.code; });
    if (match == codes_.end()) return std::nullopt;
    // Copied out first, as erasing ends the life of the element. Search and erasure share one
    // lock, so two callers cannot both redeem a code.
    const Turn turn = match->turn;
    codes_.erase(match);
    return turn;
}

bool NonceMemory::acceptOnce(const Secret& nonce) {
    std::lock_guard lock(mutex_);
    if (findSecret(accepted_, nonce, [](const Secret& held) -> const Secret& { return held; }) !=
        accepted_.end()) {
        return false;
    }
    if (accepted_.size() >= kMostNonces) accepted_.pop_front();
    accepted_.push_back(nonce.copy());
    return true;
}

Secret SessionStore::open(Turn turn) {
    Secret cookie{};
    randombytes_buf(cookie.data(), cookie.size());
    std::lock_guard lock(mutex_);
    if (sessions_.size() >= kMostSessions) sessions_.pop_front();
    sessions_.push_back({cookie.copy(), turn});
    return cookie;
}

bool SessionStore::isOpen(const Secret& cookie) const {
    std::lock_guard lock(mutex_);
    return findSecret(sessions_, cookie, [](const Held& held) -> const Secret& { return held.cookie; }) !=
           sessions_.end();
}

bool SessionStore::takeTurn(const Secret& cookie) {
    // Drawn before the search, so a cookie that is not open still uses up a number. Turns are only
    // compared, so gaps do not matter.
    const Turn turn = nextTurn();
    std::lock_guard lock(mutex_);
    const auto match =
        findSecret(sessions_, cookie, [](const Held& held) -> const Secret& { return held.cookie; });
    if (match == sessions_.end()) return false;
    match->turn = turn;
    return true;
}

bool SessionStore::isInUse(const Secret& cookie) const {
    std::lock_guard lock(mutex_);
    const auto match =
        findSecret(sessions_, cookie, [](const Held& held) -> const Secret& { return held.cookie; });
    if (match == sessions_.end()) return false;
    // With turns 3 and 5 open, only the session with 5 is in use; once it is dropped, the one with
    // 3 is.
    return std::none_of(sessions_.begin(), sessions_.end(),
                        [&](const Held& held) { return held.turn > match->turn; });
}
