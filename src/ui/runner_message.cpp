/*
 * Turns a block of error text into a title and a message, and separately cuts such a pair to a
 * size that can be shown; neither function calls the other.
 */
#include "ui/runner_message.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr qsizetype kTitleAtMost = 200;
constexpr qsizetype kMessageLinesAtMost = 40;
constexpr qsizetype kMessageAtMost = 4000;

// The text's first characters up to end, never half of a surrogate pair, and an ellipsis.
QString cutAt(const QString& text, qsizetype end) {
    // A high surrogate at index 3999 moves an end of 4000 back to 3999, so the pair is dropped
    // whole.
    if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + QStringLiteral("…");
}

}  // namespace

PLRunnerMessage PLSplitRunnerMessage(const QString& text) {
    const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    PLRunnerMessage split{lines.first(), lines.mid(1).join(QLatin1Char('\n'))};
    const QString prefix = QStringLiteral("Pelmora: ");
    if (split.title.startsWith(prefix)) split.title = split.title.mid(prefix.size());
    return split;
}

PLRunnerMessage PLShortenRunnerMessage(PLRunnerMessage shown) {
    if (shown.title.size() > kTitleAtMost) shown.title = cutAt(shown.title, kTitleAtMost);
    qsizetype end = std::min(shown.message.size(), kMessageAtMost);
    qsizetype lineEnd = -1;
    for (qsizetype lines = 0; lines < kMessageLinesAtMost; ++lines) {
        lineEnd = shown.message.indexOf(QLatin1Char('\n'), lineEnd + 1);
        if (lineEnd < 0) break;
    }
    if (lineEnd >= 0) end = std::min(end, lineEnd);
    if (end < shown.message.size()) shown.message = cutAt(shown.message, end);
    return shown;
}
