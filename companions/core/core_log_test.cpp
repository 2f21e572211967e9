// The refusals that the core's log lines record, as the page is given them.
#include "core_log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <string>

namespace {

// Feeds whole lines to refusalIn, which takes the time from before " core: ", then strips a folded
// count from the end, and only then splits the rest at its first ": " into what and why.
TEST(CoreLogTest, ARefusalsLineGivesWhatWhyHowManyTimesAndWhen) {
    struct Case {
        const char* line;
        std::optional<LoggedRefusal> refusal;
    };
    // The count is the line's own refusal plus those folded into it: 40 more give 41, 2 more give
    // 3. The lines that give none either start their message with no refusal verb, lack " core: "
    // with its leading space, or have a space within what stands before it.
    const Case cases[] = {
        {"2026-01-01T10:00:00Z core: refused a request for another host name",
         LoggedRefusal{"2026-01-01T10:00:00Z", "refused a request for another host name", "", 1}},
        {"2026-01-01T10:00:00Z core: refused a request for another host name (and 40 more like it since)",
         LoggedRefusal{"2026-01-01T10:00:00Z", "refused a request for another host name", "", 41}},
        {"2026-01-01T10:00:00Z core: refused a settings change: wrong passphrase (and 2 more like it since)",
         LoggedRefusal{"2026-01-01T10:00:00Z", "refused a settings change", "wrong passphrase", 3}},
        {"2026-01-01T10:00:00Z core: dropped a waiting connection: too many connections",
         LoggedRefusal{"2026-01-01T10:00:00Z", "dropped a waiting connection", "too many connections", 1}},
        {"2026-01-01T10:00:00Z core: closed a connection that sent no whole request in time",
         LoggedRefusal{"2026-01-01T10:00:00Z", "closed a connection that sent no whole request in time", "",
                       1}},
        // A count that is not one stays part of the message.
        {"t core: refused a request (and many more like it since)",
         LoggedRefusal{"t", "refused a request (and many more like it since)", "", 1}},
        {"2026-01-01T10:00:00Z core: listening on 127.0.0.1:47623", std::nullopt},
        {"2026-01-01T10:00:00Z core: saved the instance settings", std::nullopt},
        {"refused a request for another host name", std::nullopt},
        {"core: refused a request", std::nullopt},
        {"a line core: refused a request", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // Names the line in a failure, since every case shares the checks below.
        SCOPED_TRACE(c.line);
        const std::optional<LoggedRefusal> found = CoreLog::refusalIn(c.line);
        // Must come before the fields are compared, as they are read through both optionals.
        ASSERT_EQ(found.has_value(), c.refusal.has_value());
        if (!found) continue;
        EXPECT_EQ(found->time, c.refusal->time);
        EXPECT_EQ(found->what, c.refusal->what);
        EXPECT_EQ(found->reason, c.refusal->reason);
        EXPECT_EQ(found->count, c.refusal->count);
    }
}

// Takes messages through the real file, so that the format write leaves there and the one
// refusalIn expects cannot drift apart.
TEST(CoreLogTest, TheLinesItWritesAreReadBackAsWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("core.log");
    const CoreLog log(path.toStdString());
    log.refusal("refused a settings change: wrong passphrase");
    // Within the minute: folded into the next line that gets through, not written.
    log.refusal("refused a settings change: wrong passphrase");
    // Goes straight to the file, so it neither waits for the minute nor carries the folded
    // refusal's count.
    log.write("saved the instance settings");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Trimmed first, or the newline that ends the last line would add an empty element.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const std::optional<LoggedRefusal> refusal = CoreLog::refusalIn(lines[0].toStdString());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->what, "refused a settings change");
    EXPECT_EQ(refusal->reason, "wrong passphrase");
    // Still 1: the second refusal is only counted in memory, and the line already written does not
    // change.
    EXPECT_EQ(refusal->count, 1u);
    // The time is that of the run, so only its length, 20 characters, can be compared.
    EXPECT_EQ(refusal->time.size(), std::string("2026-01-01T10:00:00Z").size());
    EXPECT_FALSE(CoreLog::refusalIn(lines[1].toStdString()));
}

}  // namespace
