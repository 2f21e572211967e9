#include "ui/redact.h"

#include <QRegularExpression>

QString PLRedact(const QString& text) {
    // Compiled once per process; the initialisation of a local static is thread-safe.
    static const QRegularExpression pattern(
        QStringLiteral("(?i)((?:x-pelmora-token|token|secret|password|passphrase|credential|private[_-]?key|"
                       "api[_-]?key)[\"']?\\s*[:=]\\s*[\"']?)[^\\s\"',;}]+"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString redacted = text;
    redacted.replace(pattern, QStringLiteral("\\1[redacted]"));
    return redacted;
}
