/*
 * Builds one plain text from the failure and the ends of up to two log files, in that order, and
 * masks it as a whole.
 */
#include "ui/diagnostics.h"

#include "common/redact.h"
#include "common/tail.h"

QString PLDiagnostics(const QString& version, const FailureRecord& failure, const QString& hostLogPath,
                      const QString& coreLogPath) {
    QString report = QStringLiteral("Pelmora %1\n%2 (status %3)\n%4\n")
                         .arg(version, failure.title, QString::number(failure.status), failure.message);
    if (!hostLogPath.isNull())
        report += QStringLiteral("\nPelmora log (last 40 lines):\n%1\n").arg(PLTail(hostLogPath, 40));
    if (!coreLogPath.isNull())
        report += QStringLiteral("\nPelmora Core log (last 20 lines):\n%1\n").arg(PLTail(coreLogPath, 20));
    // Masking comes last, so it covers the failure's message and the log lines alike.
    return PLRedact(report);
}
