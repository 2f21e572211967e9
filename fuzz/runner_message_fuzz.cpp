// The runner's error text, split into the title and the message that the host shows, and shortened.
#include <QString>

#include <cstdint>

#include "property.h"
#include "ui/runner_message.h"

namespace {

// shown is text, or a prefix of it that keeps within the limits, followed by "…".
void requireShortened(const QString& shown, const QString& text, qsizetype characters, qsizetype lines) {
    const bool withinLimits = text.size() <= characters && text.count(QLatin1Char('\n')) < lines;
    if (withinLimits) {
        require(shown == text, "a text within the limits is shown whole");
        return;
    }
    require(shown.endsWith(QStringLiteral("…")), "a cut text ends in an ellipsis");
    const QStringView kept = QStringView(shown).chopped(1);
    require(text.startsWith(kept), "a cut text is the text's beginning");
    require(kept.size() <= characters && kept.count(QLatin1Char('\n')) < lines,
            "a cut text keeps to the limits");
    require(kept.isEmpty() || !kept.back().isHighSurrogate(), "a cut never halves a surrogate pair");
}

}  // namespace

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

    // What is shown of a flood: a cut only where a limit is passed, at a whole character, marked "…".
    const PLRunnerMessage shown = PLShortenRunnerMessage(split);
    requireShortened(shown.title, split.title, 200, 1);
    requireShortened(shown.message, split.message, 4000, 40);
    return 0;
}
