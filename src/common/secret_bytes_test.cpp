/*
 * Checks that secrets are wiped by looking at the memory they used. A SecretArray is built in
 * storage that outlives it, so its bytes can be read after it is destroyed or moved from. For
 * BasicSecretBytes, an allocator beneath the wiping one notes whether each buffer came back
 * zeroed. The fills are non-zero, so a missing wipe shows.
 */
#include "common/secret_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Key = SecretArray<32>;

// Checked when compiling: a copy made by accident must not build, which leaves copy() as the
// explicit way.
static_assert(!std::is_copy_constructible_v<Key> && !std::is_copy_assignable_v<Key>);
static_assert(!std::is_copy_constructible_v<SecretBytes> && !std::is_copy_assignable_v<SecretBytes>);

bool allZero(const unsigned char* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
}

// Storage of its own for one key, so that its bytes can be read after the key has gone.
struct KeyStorage {
    alignas(Key) unsigned char bytes[sizeof(Key)];

    // Built in place inside bytes, so nothing destroys the key unless the test calls its
    // destructor.
    Key* make(unsigned char fill) {
        Key* key = new (bytes) Key;
        std::fill_n(key->data(), key->size(), fill);
        return key;
    }
};

TEST(SecretArrayTest, WipesItsBytesWhenItGoes) {
    KeyStorage storage;
    Key* key = storage.make(0xa5);
    // Without this, the check after the destructor would also pass if the fill had never reached
    // the storage.
    ASSERT_FALSE(allZero(storage.bytes, sizeof(storage.bytes)));
    key->~Key();
    EXPECT_TRUE(allZero(storage.bytes, sizeof(storage.bytes)));
}

TEST(SecretArrayTest, MovingWipesTheSource) {
    KeyStorage storage;
    Key* source = storage.make(0x3c);
    const Key moved(std::move(*source));
    EXPECT_TRUE(allZero(storage.bytes, sizeof(storage.bytes)));
    EXPECT_EQ(moved[0], 0x3c);
    EXPECT_EQ(moved[31], 0x3c);

    // Move assignment has a wipe of its own, apart from the move constructor's, so it is tried
    // separately.
    Key assigned;
    Key* again = storage.make(0x77);
    assigned = std::move(*again);
    EXPECT_TRUE(allZero(storage.bytes, sizeof(storage.bytes)));
    EXPECT_EQ(assigned[31], 0x77);
    again->~Key();
    source->~Key();
}

TEST(SecretArrayTest, CopiesOnlyWhenAsked) {
    Key key;
    std::fill_n(key.data(), key.size(), 0x42);
    const Key twin = key.copy();
    EXPECT_TRUE(twin == key);
    key[0] = 0x43;
    EXPECT_FALSE(twin == key);
}

// What a buffer held when it was given back, one entry per buffer.
struct Returns {
    std::vector<bool> wiped;
};

// Hands out memory and, on its return, notes whether it had been wiped first.
template <typename T>
struct NotingAllocator {
    using value_type = T;
    explicit NotingAllocator(Returns* returns) : returns(returns) {}
    // Containers may rebind their allocator to another type; the converted one must report to the
    // same Returns.
    template <typename U>
    explicit NotingAllocator(const NotingAllocator<U>& other) : returns(other.returns) {}
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* memory, size_t count) {
        // WipingAllocator zeroes the memory before calling this. The look covers the whole buffer,
        // unused capacity included, and must come before the memory is released.
        returns->wiped.push_back(allZero(reinterpret_cast<const unsigned char*>(memory), count * sizeof(T)));
        std::allocator<T>().deallocate(memory, count);
    }
    bool operator==(const NotingAllocator& other) const { return returns == other.returns; }

    // Not owned: the Returns must outlive the containers that report to it, so the tests declare
    // it outside the inner block.
    Returns* returns;
};

using NotedSecretBytes = BasicSecretBytes<NotingAllocator<unsigned char>>;

TEST(SecretBytesTest, WipesEveryBufferItLeavesAsItGrowsAndGoes) {
    Returns returns;
    {
        NotedSecretBytes bytes{NotingAllocator<unsigned char>(&returns)};
        // The letters start over at i = 26 and are never zero, so an unwiped buffer cannot pass
        // for a wiped one.
        for (int i = 0; i < 100; ++i) bytes.append(static_cast<unsigned char>('a' + i % 26));
        EXPECT_EQ(bytes.text().substr(0, 4), "abcd");
        ASSERT_FALSE(returns.wiped.empty()) << "growing to 100 bytes moved the bytes at least once";
    }
    // At least one buffer left behind by growing, and the last one, given back when the block
    // ended.
    ASSERT_GE(returns.wiped.size(), 2u);
    EXPECT_EQ(std::count(returns.wiped.begin(), returns.wiped.end(), false), 0);
}

TEST(SecretBytesTest, MovingHandsTheBufferOverAndTheLastOwnerWipesIt) {
    Returns returns;
    {
        NotedSecretBytes first{NotingAllocator<unsigned char>(&returns)};
        first.resize(64);
        std::memset(first.data(), 'k', first.size());
        NotedSecretBytes second(std::move(first));
        EXPECT_EQ(second.text(), std::string(64, 'k'));
        NotedSecretBytes third{NotingAllocator<unsigned char>(&returns)};
        third.append('x');
        third = std::move(second);
        EXPECT_EQ(third.text(), std::string(64, 'k'));
        // Only the buffer that third held before: the first one was handed over twice, never copied.
        EXPECT_EQ(returns.wiped.size(), 1u);
    }
    // The buffer that held 'x' and the one of 64 bytes; first and second had none left to give
    // back.
    ASSERT_EQ(returns.wiped.size(), 2u);
    EXPECT_EQ(std::count(returns.wiped.begin(), returns.wiped.end(), false), 0);
}

TEST(SecretBytesTest, CopiesOnlyWhenAskedIntoABufferOfItsOwnFromTheSameMemory) {
    Returns returns;
    {
        NotedSecretBytes token{NotingAllocator<unsigned char>(&returns)};
        token.resize(64);
        std::memset(token.data(), 't', token.size());
        const NotedSecretBytes twin = token.copy();
        EXPECT_EQ(twin.text(), std::string(64, 't'));
        EXPECT_NE(static_cast<const void*>(twin.data()), static_cast<const void*>(token.data()));
        token.data()[0] = 'u';
        EXPECT_EQ(twin.text(), std::string(64, 't'));
    }
    // Both buffers came from the holder's memory and went back to it wiped.
    ASSERT_EQ(returns.wiped.size(), 2u);
    EXPECT_EQ(std::count(returns.wiped.begin(), returns.wiped.end(), false), 0);
}

// What a library holds for us: a hash's state in place, a parser's string up to its end.
TEST(WipeSecretTest, WipesALibrarysMemoryInPlace) {
    // Trivially copyable, so it takes the template, which wipes all sizeof(state) bytes; the
    // string below has an overload of its own.
    struct State {
        unsigned char bytes[208];
    } state{};
    std::fill_n(state.bytes, sizeof(state.bytes), 0x5a);
    wipeSecret(state);
    EXPECT_TRUE(allZero(state.bytes, sizeof(state.bytes)));

    std::string body(100, 'b');
    wipeSecret(body);
    // The wipe keeps the length: 100 characters remain, each zero.
    EXPECT_EQ(body, std::string(100, '\0'));
}

}  // namespace
