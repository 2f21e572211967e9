// The session key's hex form, as the host reads it from the key file and the core reads it from a
// request: both must take exactly the same texts.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>

#include "property.h"
#include "secrets.h"
#include "service/session_crypto.h"
#include "service/session_key.h"

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));

    // The host's and the core's readers of 64 hex digits agree, and the digits round-trip.
    const std::optional<QByteArray> hostKey = PLFromHex(QString::fromLatin1(view));
    const std::optional<Secret> coreKey = secretFromHex(bytes);
    bool wellFormed = bytes.size() == 64;
    for (const char c : bytes) wellFormed = wellFormed && isHexDigit(c);
    require(hostKey.has_value() == wellFormed, "the host takes exactly 64 hex digits");
    require(coreKey.has_value() == wellFormed, "the core takes exactly 64 hex digits");
    if (hostKey) {
        require(
            hostKey->size() == 32 && std::string_view(hostKey->constData(), 32) ==
                                         std::string_view(reinterpret_cast<const char*>(coreKey->data()), 32),
            "host and core read the same key");
        require(PLToHex(*hostKey) == QString::fromLatin1(view).toLower(), "the key's digits round-trip");
    }

    // A key file's bytes: the digits with nothing but white space around them.
    const std::optional<QByteArray> fileKey = PLSessionKeyFromFile(view);
    if (fileKey) {
        const std::string digits = PLToHex(*fileKey).toStdString();
        const size_t first = bytes.find_first_not_of(" \t\n\v\f\r");
        require(first != std::string_view::npos && bytes.size() - first >= 64, "a key file holds 64 digits");
        const QByteArray found = QByteArray(bytes.data() + first, 64).toLower();
        require(found.toStdString() == digits, "the key is the file's digits");
        for (size_t i = first + 64; i < bytes.size(); ++i)
            require(isBlank(bytes[i]), "only white space follows");
    }

    // A file written from any 32 bytes, with white space around the digits, reads back as those bytes.
    if (size >= 32) {
        const QByteArray key(reinterpret_cast<const char*>(data), 32);
        QByteArray file;
        for (size_t i = 32; i < size; ++i) file.append(" \t\n\r"[data[i] & 3]);
        file.insert(file.size() / 2, PLToHex(key).toLatin1());
        require(PLSessionKeyFromFile(file) == key, "a written key file reads back");
    }
    return 0;
}
