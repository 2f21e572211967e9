#include "common/redact.h"

#include <QRegularExpression>

QString PLRedact(const QString& text) {
    // Compiled once per process; the initialisation of a local static is thread-safe.
    static const QRegularExpression pattern(
        QStringLiteral("(?i)((?:x-pelmora-token|token|secret|password|passphrase|credential|private[_-]?key|"
                       "api[_-]?key)[\"']?\\s*[:=]\\s*[\"']?)[^\\s\"',;}]+"),
        QRegularExpression::UseUnicodePropertiesOption);
    // The pattern matches nothing at all in text that is not valid UTF-16: a lone surrogate would let
    // every credential through, so each becomes U+FFFD first.
    QString redacted = text;
    if (!redacted.isValidUtf16()) {
        const QList<uint> codePoints = text.toUcs4();
        redacted =
            QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
    }
    redacted.replace(pattern, QStringLiteral("\\1[redacted]"));
    return redacted;
}
