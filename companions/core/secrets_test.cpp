/*
 * Drives the code, nonce and session stores through their own calls, from several threads at once
 * in the first three tests and from a single thread in the last. Secrets are built from small
 * numbers, so any thread can name the same one again. Totals are compared after the threads have
 * joined, when nothing else touches the stores. The last test follows a turn from the session
 * store into a code and, once that code is redeemed, back into the session store.
 */
#include "secrets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;

// Numbers below 65536 give distinct secrets, since the low 16 bits fill the first two bytes: 300
// becomes 0x2c, 0x01. The fixed byte 31 keeps numbered(0) from being all zeros.
Secret numbered(int number) {
    Secret secret{};
    secret[0] = static_cast<unsigned char>(number);
    secret[1] = static_cast<unsigned char>(number >> 8);
    secret[31] = 0xa5;
    return secret;
}

// Runs body(thread) on kThreads threads at once.
template <typename Body>
void onThreads(Body body) {
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int thread = 0; thread < kThreads; ++thread) threads.emplace_back(body, thread);
    // The bodies capture the test's locals by reference, so every thread must end before this
    // returns.
    for (std::thread& thread : threads) thread.join();
}

TEST(SecretsThreads, EachCodeIsRedeemedOnceWhileOthersAreHandedOut) {
    // sodium_init() gives 1 when an earlier test has already initialised the library, so only a
    // negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    constexpr int kCodesEach = 50;
    CodeStore codes(std::chrono::minutes(1));
    std::atomic<int> redeemed{0};
    // Each thread hands out its own codes and tries to redeem every thread's, so redemptions race with
    // each other and with new codes.
    onThreads([&](int thread) {
        // Thread 2 hands out 100 to 149. All of a thread's codes are in the store before it starts
        // redeeming, so its own pass catches whichever of them the others tried too early; that is
        // why the total is exactly 200.
        for (int i = 0; i < kCodesEach; ++i) codes.remember(numbered(thread * kCodesEach + i), 1);
        for (int code = 0; code < kThreads * kCodesEach; ++code) {
            if (codes.redeem(numbered(code)).has_value()) ++redeemed;
        }
    });
    for (int code = 0; code < kThreads * kCodesEach; ++code)
        EXPECT_FALSE(codes.redeem(numbered(code)).has_value());
    EXPECT_EQ(redeemed.load(), kThreads * kCodesEach);
}

TEST(SecretsThreads, EachNonceIsAcceptedOnceWhateverTheThread) {
    constexpr int kNonces = 500;
    NonceMemory nonces;
    std::vector<std::atomic<int>> accepted(kNonces);
    onThreads([&](int) {
        for (int nonce = 0; nonce < kNonces; ++nonce) {
            if (nonces.acceptOnce(numbered(nonce))) ++accepted[static_cast<size_t>(nonce)];
        }
    });
    for (int nonce = 0; nonce < kNonces; ++nonce) EXPECT_EQ(accepted[static_cast<size_t>(nonce)].load(), 1);
}

TEST(SecretsThreads, SessionsOpenedAtOnceAreAllOpenAndNoOtherIs) {
    ASSERT_GE(sodium_init(), 0);
    constexpr int kSessionsEach = 10;
    SessionStore sessions;
    // The outer vector keeps its size and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<Secret>> opened(kThreads);
    onThreads([&](int thread) {
        for (int i = 0; i < kSessionsEach; ++i) {
            opened[static_cast<size_t>(thread)].push_back(sessions.open(sessions.nextTurn()));
            EXPECT_TRUE(sessions.isOpen(opened[static_cast<size_t>(thread)].back()));
        }
    });
    for (const std::vector<Secret>& cookies : opened) {
        for (const Secret& cookie : cookies) EXPECT_TRUE(sessions.isOpen(cookie));
    }
    EXPECT_FALSE(sessions.isOpen(numbered(1)));
}

// The tab in use is the one of the latest opening, whatever order the tabs redeem their codes in, until
// another tab comes back (a reload).
TEST(SecretsThreads, TheSessionInUseIsTheLatestOpeningsOrTheOneThatCameBack) {
    ASSERT_GE(sodium_init(), 0);
    CodeStore codes(std::chrono::minutes(1));
    SessionStore sessions;
    codes.remember(numbered(1), sessions.nextTurn());
    codes.remember(numbered(2), sessions.nextTurn());
    const std::optional<Turn> later = codes.redeem(numbered(2));
    const std::optional<Turn> earlier = codes.redeem(numbered(1));
    ASSERT_TRUE(later && earlier);
    EXPECT_FALSE(codes.redeem(numbered(2)).has_value()) << "a code is redeemed once";
    // The later turn is opened first, so the second opening, with the earlier turn, must not take
    // over.
    const Secret front = sessions.open(*later);
    const Secret behind = sessions.open(*earlier);
    EXPECT_TRUE(sessions.isInUse(front));
    EXPECT_FALSE(sessions.isInUse(behind));

    EXPECT_TRUE(sessions.takeTurn(behind));
    EXPECT_TRUE(sessions.isInUse(behind));
    EXPECT_FALSE(sessions.isInUse(front));
    EXPECT_FALSE(sessions.takeTurn(numbered(9)));
    EXPECT_FALSE(sessions.isInUse(numbered(9)));
    EXPECT_TRUE(sessions.isInUse(behind)) << "a session that is not open takes no turn";
}
}  // namespace
