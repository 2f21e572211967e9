/*
 * Runs one table of title and message pairs through PLShortenRunnerMessage, with cases at and just
 * past the limits, and compares both fields exactly.
 */
#include <gtest/gtest.h>

#include "ui/runner_message.h"

namespace {

TEST(RunnerMessage, ShortensAFloodToAFewLinesAndMarksTheCut) {
    // Forty lines hold only 39 line feeds, so this text stays whole; a fortieth line feed is where
    // the cut falls.
    const QString forty = QString("line\n").repeated(39) + "line";
    // After 3999 other units its high half is the 4000th, so the cut must drop both halves.
    const QString pair = QStringLiteral("\U0001F600");  // two UTF-16 code units
    struct Case {
        const char* name;
        PLRunnerMessage given;
        PLRunnerMessage shown;
    };
    const std::vector<Case> cases = {
        {"short", {"Title", "line one\nline two"}, {"Title", "line one\nline two"}},
        {"a title at the limit", {QString(200, 't'), ""}, {QString(200, 't'), ""}},
        {"a long title", {QString(201, 't'), ""}, {QString(200, 't') + "…", ""}},
        {"forty lines", {"T", forty}, {"T", forty}},
        {"forty-one lines", {"T", forty + "\nmore"}, {"T", forty + "…"}},
        {"a long line", {"T", QString(5000, 'e')}, {"T", QString(4000, 'e') + "…"}},
        {"a cut between a surrogate pair's halves",
         {"T", QString(3999, 'e') + pair + "e"},
         {"T", QString(3999, 'e') + "…"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PLRunnerMessage shown = PLShortenRunnerMessage(c.given);
        EXPECT_EQ(shown.title, c.shown.title);
        EXPECT_EQ(shown.message, c.shown.message);
    }
}

}  // namespace
