#pragma once

#include <sodium.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/secret_bytes.h"

// Memory kept out of swap where the system allows it; a system that refuses still gets the memory.
template <typename T>
struct LockedAllocator {
    using value_type = T;
    LockedAllocator() = default;
    template <typename U>
    explicit LockedAllocator(const LockedAllocator<U>&) {}
    T* allocate(size_t count) {
        T* memory = std::allocator<T>().allocate(count);
        static_cast<void>(sodium_mlock(memory, count * sizeof(T)));
        return memory;
    }
    void deallocate(T* memory, size_t count) {
        static_cast<void>(sodium_munlock(memory, count * sizeof(T)));
        std::allocator<T>().deallocate(memory, count);
    }
    friend bool operator==(const LockedAllocator&, const LockedAllocator&) { return true; }
};

// The passphrase line from standard input, in memory kept out of swap where the system allows it and
// wiped when it goes, whatever path the command takes.
class Passphrase {
  public:
    static constexpr size_t kLongest = 4096;  // bytes, without the line feed
    enum class Read { whole, tooLong, failed };

    Passphrase() { buffer_.resize(kLongest + 2); }

    // Reads up to the first line feed, which is not part of it, or to the end of input; one carriage
    // return before the line's end is not part of it either (a file edited on Windows ends its lines
    // so). What follows the line feed is ignored; the reason is set when reading fails.
    Read read(int fd, std::string* reason);
    std::span<const unsigned char> bytes() const { return {buffer_.data(), size_}; }

  private:
    // Room for the longest, a carriage return and one byte more, to tell a line that is too long. Wiped
    // before it is unlocked.
    BasicSecretBytes<LockedAllocator<unsigned char>> buffer_;
    size_t size_ = 0;
};

// What a passphrase's text holds, when its bytes are strict UTF-8 (shortest forms, no surrogates, nothing
// above U+10FFFF).
struct PassphraseText {
    size_t characters = 0;
    // C0 and C1 controls and DEL: a NUL or an escape cannot be typed into the passphrase field.
    bool hasControlCharacters = false;
    // Every character is white space (none when there are no characters).
    bool onlyWhiteSpace = true;
};
std::optional<PassphraseText> readPassphraseText(std::span<const unsigned char> bytes);
