#include <unistd.h>

#include <cerrno>

#include "common/redact.h"
#include "common/tail.h"
#include "host/host.h"
#include "platform/main_queue.h"
#include "ui/runner_message.h"

namespace {

// The whole report in as few writes as the pipe takes, so it reaches standard error before the exit.
void writeToStandardError(const QByteArray& report) {
    qsizetype written = 0;
    while (written < report.size()) {
        const ssize_t n = ::write(STDERR_FILENO, report.constData() + written,
                                  static_cast<size_t>(report.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += n;
    }
}

}  // namespace

void PLHost::failWithStatus(int32_t status, const QString& launcherMessage) {
    QString title = QStringLiteral("Pelmora cannot start.");
    QString message = QStringLiteral("");
    if (!launcherMessage.isNull()) {
        PLRunnerMessage shown = PLShortenRunnerMessage(PLSplitRunnerMessage(launcherMessage));
        title = std::move(shown.title);
        message = std::move(shown.message);
    }
    failWithStatus(status, title, message);
}

void PLHost::failWithStatus(int32_t status, const QString& title, const QString& message) {
    // A failure is shown whatever the start: the next start is the user's own.
    quietStart = false;
    if (ownership == CoreOwnership::owned) stopCore();
    errorStatus = status;
    errorTitle.set(title);
    errorMessage.set(message);
    notice.set(QString());
    setState(ERROR);
    log(QStringLiteral("error %1: %2").arg(QString::number(status), title));
    if (headless) {
        // A later failure (the exit of a core that failed to start, handled after it) is recorded
        // and logged, but the report and the exit status stay the first one's.
        if (headlessReportWritten_.exchange(true)) return;
        writeToStandardError(
            QStringLiteral("Pelmora: %1\n%2\n\nDetails:\n%3\n").arg(title, message, diagnostics()).toUtf8());
        postToMain([status] {
            if (Application* app = Application::shared()) app->endProcess(status);
        });
        return;
    }
    view->showWindow();
    askForAttention();
}

QString PLHost::diagnostics() const {
    QString report =
        QStringLiteral("Pelmora %1\n%2 (status %3)\n%4\n")
            .arg(version.get(), errorTitle.get(), QString::number(errorStatus.load()), errorMessage.get());
    const QString hostLog = logPath.get();
    if (!hostLog.isNull()) {
        report += QStringLiteral("\nPelmora log (last 40 lines):\n%1\n").arg(PLTail(hostLog, 40));
    }
    const QString coreLog = corelogPath.get();
    if (!coreLog.isNull()) {
        report += QStringLiteral("\nPelmora Core log (last 20 lines):\n%1\n").arg(PLTail(coreLog, 20));
    }
    return PLRedact(report);
}
