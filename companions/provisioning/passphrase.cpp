#include "passphrase.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/private_file.h"

Passphrase::Read Passphrase::read(int fd, std::string* reason) {
    // read(2) rather than stdio, whose buffer would keep a copy that nobody wipes.
    size_ = 0;
    bool ended = false;
    while (!ended && size_ < buffer_.size()) {
        const ssize_t got = ::read(fd, buffer_.data() + size_, buffer_.size() - size_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = describeError(errno);
            return Read::failed;
        }
        ended = got == 0;
        const void* feed = std::memchr(buffer_.data() + size_, '\n', static_cast<size_t>(got));
        size_ += static_cast<size_t>(got);
        if (feed != nullptr) {
            size_ = static_cast<size_t>(static_cast<const unsigned char*>(feed) - buffer_.data());
            ended = true;
        }
    }
    if (ended && size_ > 0 && buffer_.data()[size_ - 1] == '\r') --size_;
    return ended && size_ <= kLongest ? Read::whole : Read::tooLong;
}

namespace {

// C0 and C1 controls, DEL, and the line and paragraph separators, which end a line as a line feed does
// and cannot be typed into a line either.
bool isControl(uint32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029;
}

// Unicode's White_Space characters that are not controls.
bool isWhiteSpace(uint32_t point) {
    return point == 0x20 || point == 0xA0 || point == 0x1680 || (point >= 0x2000 && point <= 0x200A) ||
           point == 0x202F || point == 0x205F || point == 0x3000;
}

}  // namespace

std::optional<PassphraseText> readPassphraseText(std::span<const unsigned char> bytes) {
    PassphraseText text;
    for (size_t i = 0; i < bytes.size(); ++text.characters) {
        const unsigned char lead = bytes[i];
        size_t length = 1;
        uint32_t point = lead;
        uint32_t smallest = 0;
        if ((lead & 0xF8u) == 0xF0) {
            length = 4;
            point = lead & 0x07u;
            smallest = 0x10000;
        } else if ((lead & 0xF0u) == 0xE0) {
            length = 3;
            point = lead & 0x0Fu;
            smallest = 0x800;
        } else if ((lead & 0xE0u) == 0xC0) {
            length = 2;
            point = lead & 0x1Fu;
            smallest = 0x80;
        } else if (lead >= 0x80) {
            return std::nullopt;
        }
        if (bytes.size() - i < length) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0u) != 0x80) return std::nullopt;
            point = (point << 6) | (bytes[i + k] & 0x3Fu);
        }
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
        if (isControl(point)) text.hasControlCharacters = true;
        // Controls count as white space here, so that tabs and spaces alone are also only white space.
        if (!isWhiteSpace(point) && !isControl(point)) text.onlyWhiteSpace = false;
        i += length;
    }
    return text;
}
