// The runner's key=value settings as the host parses them.
#include <QSet>
#include <QString>
#include <QStringList>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "property.h"
#include "supervision/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString output =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QMap<QString, QString> settings = PLParseSettings(output);

    QString written;
    const QStringList lineList = output.split(QLatin1Char('\n'));
    // A line repeated in the output counts once here, as the check below only asks whether a
    // setting stands somewhere as a whole line.
    const QSet<QString> lines(lineList.cbegin(), lineList.cend());
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        require(!it.key().contains(QLatin1Char('=')) && !it.key().contains(QLatin1Char('\n')),
                "a key holds no equals sign and no line break");
        require(!it.value().contains(QLatin1Char('\n')), "a value holds no line break");
        const QString line = it.key() + QLatin1Char('=') + it.value();
        require(lines.contains(line), "each setting is a whole line");
        // The map yields its keys in sorted order and each key once, so this text may order its
        // lines differently from the output and drop lines that gave no setting, yet it must parse
        // to an equal map.
        written += line + QLatin1Char('\n');
    }
    require(PLParseSettings(written) == settings, "settings written out as lines parse back the same");

    // A number read from a setting is made of the digits written there.
    for (const QString& value : settings) {
        const int64_t number = PLLeadingInteger(value);
        // LLONG_MIN has no positive counterpart, so llabs below would overflow on it.
        if (number == 0 || number == LLONG_MAX || number == LLONG_MIN) continue;
        // The sign is dropped before the search: -42 needs "42" in the value, and a 7 read from
        // "007" is found as "7".
        require(value.contains(QString::number(std::llabs(number))),
                "a leading integer is written in the text");
    }
    return 0;
}
