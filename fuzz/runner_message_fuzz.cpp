// The runner's error text, split into the title and the message that the host shows.
#include <QString>

#include <cstdint>

#include "property.h"
#include "ui/runner_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PLRunnerMessage split = PLSplitRunnerMessage(text);
    require(!split.title.contains(QLatin1Char('\n')), "the title is one line");

    // Nothing is lost or added: the title, its prefix and the message make up the trimmed text.
    const QString trimmed = text.trimmed();
    const qsizetype titleEnd = trimmed.indexOf(QLatin1Char('\n'));
    const QString firstLine = trimmed.left(titleEnd);
    const bool prefixed = firstLine.startsWith(QStringLiteral("Pelmora: "));
    const QString rebuilt = (prefixed ? QStringLiteral("Pelmora: ") : QString()) + split.title +
                            (titleEnd < 0 ? QString() : QLatin1Char('\n') + split.message);
    require(rebuilt == trimmed, "title and message make up the whole text");
    require(titleEnd >= 0 || split.message.isEmpty(), "a text of one line has no message");
    return 0;
}
