/*
 * Reads at most a fixed window from the end of a file, decodes it strictly, trims line breaks at
 * both ends and keeps the last lines. A file that opens but yields no usable text gives an empty
 * string.
 */
#include "common/tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>

#include "common/strict_utf8.h"

namespace {

constexpr off_t kTailWindow = 65536;

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

QString PLTail(const QString& path, size_t maxLines) {
    // Non-blocking, so that a FIFO in a log's place gives an empty tail instead of a frozen window.
    const int fd = ::open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return QStringLiteral("(none)");
    struct stat info {};
    QByteArray bytes;
    if (::fstat(fd, &info) == 0) {
        // A file of 100,000 bytes is read from offset 34,464, which may fall inside a line or a
        // character.
        const off_t start = info.st_size > kTailWindow ? info.st_size - kTailWindow : 0;
        bytes.resize(static_cast<qsizetype>(info.st_size - start));
        qsizetype filled = 0;
        // A read may return less than asked, so it repeats until the buffer is full. An error or a
        // file that shrank ends it early, and truncate drops the unfilled rest.
        while (filled < bytes.size()) {
            const ssize_t n = ::pread(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled),
                                      start + filled);
            if (n <= 0) break;
            filled += n;
        }
        bytes.truncate(filled);
    }
    ::close(fd);

    QString text = decodeUtf8Strictly(bytes).value_or(QString());
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isLineBreak(text[begin])) ++begin;
    while (end > begin && isLineBreak(text[end - 1])) --end;
    // Trimming comes first, so blank lines at the end do not use up maxLines.
    QStringList lines = text.mid(begin, end - begin).split(QLatin1Char('\n'));
    if (static_cast<size_t>(lines.size()) > maxLines) {
        lines = lines.mid(lines.size() - static_cast<qsizetype>(maxLines));
    }
    return lines.join(QLatin1Char('\n'));
}
