#pragma once

// Bytes that are a secret (a key, a code, a token, a passphrase) in memory of ours that wipes itself:
// never copied behind the holder's back, zeroed when it goes and when its bytes move elsewhere. Plain
// C++ over libsodium.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Wipes memory before giving it back to Base, so that a buffer that grows or goes leaves no copy behind.
template <typename T, typename Base = std::allocator<T>>
struct WipingAllocator {
    using value_type = T;
    // A moved buffer goes whole to its new owner, rather than being copied and left behind.
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = typename std::allocator_traits<Base>::is_always_equal;
    template <typename U>
    struct rebind {  // NOLINT(readability-identifier-naming): the name the allocator protocol asks for
        using other = WipingAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };
    WipingAllocator() = default;
    explicit WipingAllocator(const Base& base) : base(base) {}
    template <typename U, typename OtherBase>
    explicit WipingAllocator(const WipingAllocator<U, OtherBase>& other) : base(other.base) {}
    T* allocate(size_t count) { return base.allocate(count); }
    void deallocate(T* memory, size_t count) {
        sodium_memzero(memory, count * sizeof(T));
        base.deallocate(memory, count);
    }
    bool operator==(const WipingAllocator& other) const { return base == other.base; }

    [[no_unique_address]] Base base;
};

// A secret of exactly N bytes, zeros until written. Moving copies the bytes and wipes the source; a
// second copy is made only with copy(), where a store must keep what it hands out.
template <size_t N>
class SecretArray {
  public:
    SecretArray() = default;
    ~SecretArray() { sodium_memzero(bytes_.data(), N); }
    SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) {
        sodium_memzero(other.bytes_.data(), N);
    }
    SecretArray& operator=(SecretArray&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            sodium_memzero(other.bytes_.data(), N);
        }
        return *this;
    }
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;

    SecretArray copy() const {
        SecretArray twin;
        twin.bytes_ = bytes_;
        return twin;
    }

    // To fill it (with random bytes, from hex digits); readers take it as a span of its bytes.
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    static constexpr size_t size() { return N; }
    unsigned char& operator[](size_t index) { return bytes_[index]; }
    unsigned char operator[](size_t index) const { return bytes_[index]; }
    const unsigned char* begin() const { return bytes_.data(); }
    const unsigned char* end() const { return bytes_.data() + N; }
    // A view, not a copy: what the proofs, the comparisons and the hex digits read.
    operator std::span<const unsigned char>() const { return {bytes_.data(), N}; }
    // In a time that tells nothing of where they differ.
    friend bool operator==(const SecretArray& one, const SecretArray& other) {
        return sodium_memcmp(one.data(), other.data(), N) == 0;
    }

  private:
    std::array<unsigned char, N> bytes_{};
};

// A secret of any length, such as a secret's hex digits. It grows like a vector, and every buffer it
// leaves behind, as it grows or goes, is wiped first; moving hands the buffer itself over. Base is where
// the memory comes from.
template <typename Base = std::allocator<unsigned char>>
class BasicSecretBytes {
  public:
    BasicSecretBytes() = default;
    explicit BasicSecretBytes(const Base& base) : bytes_(WipingAllocator<unsigned char, Base>(base)) {}
    BasicSecretBytes(BasicSecretBytes&&) noexcept = default;
    BasicSecretBytes& operator=(BasicSecretBytes&&) noexcept = default;
    BasicSecretBytes(const BasicSecretBytes&) = delete;
    BasicSecretBytes& operator=(const BasicSecretBytes&) = delete;
    ~BasicSecretBytes() = default;

    // A second copy, from the same memory, only where a store must keep what it hands out.
    BasicSecretBytes copy() const {
        BasicSecretBytes twin(bytes_.get_allocator().base);
        twin.bytes_.assign(bytes_.begin(), bytes_.end());
        return twin;
    }

    void resize(size_t size) { bytes_.resize(size); }
    void append(unsigned char byte) { bytes_.push_back(byte); }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    // A view, not a copy, for the calls that read bytes.
    operator std::span<const unsigned char>() const { return {bytes_.data(), bytes_.size()}; }
    // For the calls that take text, such as a file's contents or a Qt string's source.
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  private:
    std::vector<unsigned char, WipingAllocator<unsigned char, Base>> bytes_;
};

using SecretBytes = BasicSecretBytes<>;

// For a secret in memory that a library owns and we cannot give a type of ours, such as a hash's running
// state or the body of a request as the HTTP parser holds it: wiped in place once it has served.
template <typename State,
          typename = std::enable_if_t<std::is_trivially_copyable_v<State> && !std::is_pointer_v<State>>>
void wipeSecret(State& state) {
    sodium_memzero(&state, sizeof(state));
}
inline void wipeSecret(std::string& text) {
    sodium_memzero(text.data(), text.size());
}
