// PLTail on a log of any bytes: at most the lines asked for, each as the file has it, and all of them
// when there are no more.
#include <sys/mman.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>

#include "common/strict_utf8.h"
#include "common/tail.h"
#include "property.h"

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The log lives in memory; PLTail opens it by name like any file.
struct MemoryFile {
    int fd = ::memfd_create("log", MFD_CLOEXEC);
    QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
};

}  // namespace

// The input: the number of lines asked for, then the log's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemoryFile log;
    if (size < 1 || log.fd < 0) return 0;
    const size_t maxLines = data[0] % 48;
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    require(::ftruncate(log.fd, 0) == 0 && ::pwrite(log.fd, bytes, static_cast<size_t>(length), 0) == length,
            "the log is written");

    const QString tail = PLTail(log.path, maxLines);
    // Only the log's last 64 KiB are read.
    const qsizetype window = std::min<qsizetype>(length, 65536);
    const std::optional<QString> text = decodeUtf8Strictly(QByteArray(bytes + length - window, window));
    if (!text) {
        require(tail.isEmpty(), "a log that is not UTF-8 gives an empty tail");
        return 0;
    }
    require(tail.isEmpty() || !isLineBreak(tail.back()), "the tail does not end with a line break");
    require(static_cast<size_t>(tail.count(QLatin1Char('\n'))) < std::max<size_t>(maxLines, 1),
            "the tail has at most the lines asked for");
    if (maxLines == 0) {
        require(tail.isEmpty(), "no lines asked for gives an empty tail");
        return 0;
    }
    // The tail is the end of the log, give or take the line breaks around it, from a line's start.
    qsizetype end = text->size();
    while (end > 0 && isLineBreak(text->at(end - 1))) --end;
    qsizetype begin = 0;
    while (begin < end && isLineBreak(text->at(begin))) ++begin;
    const QStringView lines = QStringView(*text).sliced(begin, end - begin);
    require(lines.endsWith(tail), "the tail is the end of the log");
    const qsizetype start = lines.size() - tail.size();
    require(start == 0 || lines[start - 1] == QLatin1Char('\n'), "the tail starts with a whole line");
    // When the log has no more lines than asked for, the tail is all of it.
    if (static_cast<size_t>(lines.count(QLatin1Char('\n'))) < maxLines) {
        require(tail == lines, "a short log is shown whole");
    }
    return 0;
}
