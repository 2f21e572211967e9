#include "common/wipe_secret.h"

#include <string.h>

// Text in read-only storage (a literal) has no allocation of its own: it is no secret and cannot be
// written.
void wipeSecret(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable()) {
        ::explicit_bzero(const_cast<char*>(bytes.constData()), bytes.size());
    }
}

void wipeSecret(QString& text) {
    if (!text.isEmpty() && text.data_ptr().isMutable()) {
        ::explicit_bzero(const_cast<QChar*>(text.constData()), text.size() * sizeof(QChar));
    }
}
