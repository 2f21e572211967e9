/*
 * Runs PLTail on real files in a temporary directory: missing, FIFO, empty, short, not UTF-8, and
 * longer than the window. The large files are laid out byte by byte so that the window's start
 * falls on a chosen spot.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/tail.h"

namespace {

// Each call replaces the same file. The QFile closes on return, so the content is written out
// before PLTail reads it.
QString writeFile(const QTemporaryDir& dir, const QByteArray& content) {
    QString path = dir.filePath("log");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    return path;
}

TEST(Tail, ReadsTheLastLines) {
    QTemporaryDir dir;
    EXPECT_EQ(PLTail(dir.filePath("missing"), 40), "(none)");
    ASSERT_EQ(::mkfifo(dir.filePath("fifo").toUtf8().constData(), 0600), 0);
    EXPECT_EQ(PLTail(dir.filePath("fifo"), 40), "") << "a FIFO never blocks the reader";
    EXPECT_EQ(PLTail(writeFile(dir, ""), 40), "");
    EXPECT_EQ(PLTail(writeFile(dir, "1\n2\n3\n4\n5\n"), 40), "1\n2\n3\n4\n5");
    // Trimming leaves "1\n2\r\n3"; only the line feed splits, so the carriage return after 2
    // stays.
    EXPECT_EQ(PLTail(writeFile(dir, "\n\r\n1\n2\r\n3\n\n"), 2), "2\r\n3");
    EXPECT_EQ(PLTail(writeFile(dir, "a\xc3\xa9\n"), 40), QString::fromUtf8("a\xc3\xa9"));
    EXPECT_EQ(PLTail(writeFile(dir, "ok\n\xff\xfe\n"), 40), "") << "not UTF-8 gives an empty tail";
}

TEST(Tail, ReadsOnlyTheLast64KiB) {
    QTemporaryDir dir;
    // 100,000 bytes whose last 65,536 begin with a whole line "start".
    QByteArray content(100000 - 65536, 'x');
    content.append("start\n");
    while (content.size() < 100000 - 12) content.append("abc\n");
    // The loop stops at 99,990 bytes, so five "q" and the five bytes of "\nend\n" make exactly
    // 100,000.
    content.append(QByteArray(100000 - 5 - content.size(), 'q')).append("\nend\n");
    ASSERT_EQ(content.size(), 100000);
    const QString tail = PLTail(writeFile(dir, content), 100000);
    EXPECT_TRUE(tail.startsWith("start\nabc\n"));
    EXPECT_TRUE(tail.endsWith("\nend"));
    EXPECT_EQ(tail.size(), 65536 - 1) << "the window starts at 'start', the final line feed is trimmed";

    // The window begins inside a two-byte character: strict decoding gives nothing.
    QByteArray split(100000 - 65536 - 1, 'x');
    // 0xc3 lands at offset 34,463 and 0xa9 at 34,464, the window's first byte.
    split.append("\xc3\xa9");
    split.append(QByteArray(65535, 'y'));
    EXPECT_EQ(PLTail(writeFile(dir, split), 40), "");
}

}  // namespace
