/*
 * Turns the runner's output and environment variables into strings and integers without reporting
 * an error: a line that does not fit is dropped, and a number that does not fit becomes 0 or the
 * fallback.
 */
#include "supervision/settings.h"

#include <cstdlib>

QMap<QString, QString> PLParseSettings(const QString& output) {
    QMap<QString, QString> settings;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        // A line "a=b=c" gives the key "a" and the value "b=c".
        settings.insert(line.left(equals), line.mid(equals + 1));
    }
    return settings;
}

int64_t PLLeadingInteger(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::strtoll(bytes.constData(), nullptr, 10);
}

int64_t PLIntegerFromEnvironment(const char* name, int64_t fallback, int64_t minimum, int64_t maximum) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return fallback;
    const int64_t number = std::strtoll(value, nullptr, 10);
    return number >= minimum && number <= maximum ? number : fallback;
}

int64_t PLSecondsFromEnvironment(const char* name, int64_t fallback, int64_t maximum) {
    // The minimum of 1 also sends text without digits, which reads as 0, to the fallback.
    return PLIntegerFromEnvironment(name, fallback, 1, maximum);
}
