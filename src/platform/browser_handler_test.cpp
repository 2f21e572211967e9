/*
 * Runs PLExpandDesktopExec over a table of Exec values, with one file and one set of entry facts
 * shared by the rows. A row expects either the exact program and arguments or a refusal that gives
 * a reason.
 */
#include "platform/browser_handler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DesktopExec, ExpandsQuotingEscapesAndFieldCodesAsDesktopEntriesDefineThem) {
    // The space checks that a path stays one argument, and that its URL form carries %20 instead.
    const QString file = QStringLiteral("/home/a b/page.html");
    const QString url = QStringLiteral("file:///home/a%20b/page.html");
    const DesktopEntryFacts entry{QStringLiteral("/apps/w.desktop"), QStringLiteral("Web"),
                                  QStringLiteral("web")};
    struct Case {
        QString exec;
        QStringList expected;  // empty: refused
    };
    // C++ escaping lies on top of Exec quoting: \\\\d below is \\d in the Exec value and \d in the
    // expected argument.
    const std::vector<Case> cases = {
        {"w %u", {"w", url}},
        {"w %U", {"w", url}},
        {"w %f", {"w", file}},
        {"w --url=%u", {"w", "--url=" + url}},
        {"\"/opt/my w/w\" %F", {"/opt/my w/w", file}},
        {"w \"a \\\"b\\\" \\$c \\\\d \\`e\" %u", {"w", "a \"b\" $c \\d `e", url}},
        {"w 100%% \"50%%\" %u", {"w", "100%", "50%", url}},
        {"w %i %c %k %u", {"w", "--icon", "web", "Web", "/apps/w.desktop", url}},
        {"w %d %D %n %N %v %m %u", {"w", url}},
        {"w  \"\"  %u", {"w", "", url}},
        {"w $HOME %u", {}},
        {"w a;b %u", {}},
        {"w 'a' %u", {}},
        {"w \"%u\"", {}},
        {"w \"a\\nb\" %u", {}},
        {"w \"open %u", {}},
        {"w \"a\"b %u", {}},
        {"w x%U", {}},
        {"w %u %f", {}},
        {"w %x", {}},
        {"w", {}},
        {"bin/w %u", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec.toStdString());
        // Fresh for each row, so an earlier refusal's text cannot satisfy the check below.
        QString reason;
        const std::optional<QStringList> arguments = PLExpandDesktopExec(c.exec, file, entry, &reason);
        if (c.expected.isEmpty()) {
            // The join runs only when the expectation fails, which is when arguments holds a list.
            EXPECT_FALSE(arguments) << arguments->join('|').toStdString();
            EXPECT_FALSE(reason.isEmpty());
        } else {
            // Ends the test here, since the next line dereferences arguments.
            ASSERT_TRUE(arguments) << reason.toStdString();
            EXPECT_EQ(*arguments, c.expected);
        }
    }
}

}  // namespace
