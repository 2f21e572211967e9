#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

// The passphrase line from standard input, in memory kept out of swap where the system allows it and
// wiped when it goes, whatever path the command takes.
class Passphrase {
  public:
    static constexpr size_t kLongest = 4096;  // bytes, without the line feed
    enum class Read { whole, tooLong, failed };

    Passphrase();
    ~Passphrase();
    Passphrase(const Passphrase&) = delete;
    Passphrase& operator=(const Passphrase&) = delete;

    // Reads up to the first line feed, which is not part of it, or to the end of input. What follows
    // the line feed is ignored; the reason is set when reading fails.
    Read read(int fd, std::string* reason);
    std::span<const unsigned char> bytes() const { return {buffer_.data(), size_}; }

  private:
    // One byte more than the longest, to tell a line that is too long.
    std::array<unsigned char, kLongest + 1> buffer_{};
    size_t size_ = 0;
    bool locked_ = false;
};

// The number of code points in bytes that are strict UTF-8 (shortest forms, no surrogates, nothing above
// U+10FFFF); none for anything else.
std::optional<size_t> countCodePoints(std::span<const unsigned char> bytes);
