#include "ui/runner_message.h"

#include <QStringList>

PLRunnerMessage PLSplitRunnerMessage(const QString& text) {
    const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    PLRunnerMessage split{lines.first(), lines.mid(1).join(QLatin1Char('\n'))};
    const QString prefix = QStringLiteral("Pelmora: ");
    if (split.title.startsWith(prefix)) split.title = split.title.mid(prefix.size());
    return split;
}
