// The session key's hex form, as the host reads it from the key file and from an answer and the core
// reads it from a request: exactly 64 hex digits, and the digits round-trip.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/session_key_file.h"
#include "common/session_proof.h"
#include "property.h"

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    return lowered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::optional<Secret> key = PLFromHex(bytes);
    bool wellFormed = bytes.size() == 64;
    for (const char c : bytes) wellFormed = wellFormed && isHexDigit(c);
    require(key.has_value() == wellFormed, "exactly 64 hex digits are taken");
    if (key) require(PLToHex(*key) == lower(bytes), "the key's digits round-trip");

    // A key file's bytes: the digits with nothing but white space around them.
    if (const std::optional<Secret> fileKey = PLSessionKeyFromFile(bytes)) {
        const size_t first = bytes.find_first_not_of(" \t\n\v\f\r");
        require(first != std::string_view::npos && bytes.size() - first >= 64, "a key file holds 64 digits");
        require(lower(bytes.substr(first, 64)) == PLToHex(*fileKey), "the key is the file's digits");
        for (size_t i = first + 64; i < bytes.size(); ++i)
            require(isBlank(bytes[i]), "only white space follows");
    }

    // A file written from any 32 bytes, with white space around the digits, reads back as those bytes.
    if (size >= 32) {
        Secret written{};
        std::copy_n(data, written.size(), written.data());
        std::string file;
        for (size_t i = 32; i < size; ++i) file.push_back(" \t\n\r"[data[i] & 3]);
        file.insert(file.size() / 2, PLToHex(written));
        require(PLSessionKeyFromFile(file) == written, "a written key file reads back");
    }
    return 0;
}
