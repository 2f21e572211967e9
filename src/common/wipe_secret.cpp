#include "common/wipe_secret.h"

#include <QStringEncoder>

#include <string.h>

// Text in read-only storage (a literal) has no allocation of its own: it is no secret and cannot be
// written.
void wipeSecret(QString& text) {
    if (!text.isEmpty() && text.data_ptr().isMutable()) {
        ::explicit_bzero(const_cast<QChar*>(text.constData()), text.size() * sizeof(QChar));
    }
}

SecretBytes PLToSecretUtf8(QStringView text) {
    QStringEncoder encoder(QStringEncoder::Utf8);
    SecretBytes bytes;
    bytes.resize(static_cast<size_t>(encoder.requiredSpace(text.size())));
    char* const begin = reinterpret_cast<char*>(bytes.data());
    bytes.resize(static_cast<size_t>(encoder.appendToBuffer(begin, text) - begin));
    return bytes;
}
