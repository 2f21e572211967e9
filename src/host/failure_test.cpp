/*
 * Feeds failures into a host that has neither window nor core, then compares what they leave
 * behind: the status model, the log file, the diagnostics text and the standard error of a
 * headless host. HostParts gives access to the host's private parts, so a test can set log paths
 * or a notice without walking the road. The headless test also replaces the application's
 * endProcess, which is shared, and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include "host/host.h"
#include "support/host_parts.h"
#include "support/interactive_app.h"

namespace {

TEST(FailureThreads, SplitsTheRunnerTextIntoTitleAndMessage) {
    struct Case {
        QString text;
        QString title;
        QString message;
    };
    // The expected rules: outer whitespace goes first, then one "Pelmora: " in exactly that case,
    // and the first newline parts title from message. So "Pelmora: Pelmora: twice" keeps its
    // second prefix, and a blank line after the title stays in the message. Only a null string
    // gets the default title; text of mere whitespace ends with an empty one.
    const std::vector<Case> cases = {
        {"Pelmora: Title\nline one\nline two", "Title", "line one\nline two"},
        {"Pelmora: Title\n\nafter a blank line", "Title", "\nafter a blank line"},
        {"  \n\t Pelmora: Title\nmessage \n\n  ", "Title", "message"},
        {"Title without prefix\nmessage", "Title without prefix", "message"},
        {"pelmora: lower case\nm", "pelmora: lower case", "m"},
        {"Pelmora: Pelmora: twice", "Pelmora: twice", ""},
        {"", "", ""},
        {" \n\t ", "", ""},
        {QString(), "Pelmora cannot start.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        std::shared_ptr<PLHost> host = PLHost::init();
        host->failWithStatus(3, c.text);
        EXPECT_EQ(HostParts(host).status().failure().status, 3);
        EXPECT_EQ(HostParts(host).status().failure().title, c.title);
        EXPECT_EQ(HostParts(host).status().failure().message, c.message);
        EXPECT_EQ(HostParts(host).status().state(), ERROR);
    }
}

TEST(FailureThreads, LogsTheStateChangeBeforeTheErrorAndClearsTheNotice) {
    QTemporaryDir dir;
    std::shared_ptr<PLHost> host = PLHost::init();
    HostParts(host).hostLog().setPath(dir.filePath("host.log"));
    HostParts(host).status().setNotice("an earlier notice");
    host->failWithStatus(69, "Pelmora cannot start.", "message");
    EXPECT_TRUE(HostParts(host).status().notice().isEmpty());
    QFile log(dir.filePath("host.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Two lines that each end in a newline split into three pieces, the last one empty. The
    // assertion also keeps the indexing below within range.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" host: state=ERROR ownership=none"));
    EXPECT_TRUE(lines[1].endsWith(" host: error 69: Pelmora cannot start."));
}

TEST(Diagnostics, HasTheHeaderAndRedactedTailsOfBothLogs) {
    std::shared_ptr<PLHost> host = PLHost::init();
    // Before settings are adopted there is no version and no log path, so the header stands alone,
    // without log sections.
    EXPECT_EQ(host->diagnostics(), "Pelmora \n (status 0)\n\n");

    QTemporaryDir dir;
    QFile core(dir.filePath("core.log"));
    core.open(QIODevice::WriteOnly);
    core.write("core line token=abc\n");
    core.close();
    HostParts(host).adoptSettings({.port = 1,
                                   .version = "1.0",
                                   .dataPath = {},
                                   .logPath = dir.filePath("missing.log"),
                                   .coreLogPath = core.fileName()});
    // Recorded straight in the model, because failWithStatus would also write to the log;
    // missing.log would then exist and its section could not read "(none)".
    HostParts(host).status().recordFailure({.status = 70, .title = "Title", .message = "password=hunter2"});
    EXPECT_EQ(host->diagnostics(),
              "Pelmora 1.0\nTitle (status 70)\npassword=[redacted]\n"
              "\nPelmora log (last 40 lines):\n(none)\n"
              "\nPelmora Core log (last 20 lines):\ncore line token=[redacted]\n");
}

}  // namespace

namespace {

// Standard error goes to a file for as long as this lives.
class CapturedStandardError {
  public:
    // The duplicate keeps the original standard error open while descriptor 2 points at the file;
    // fd itself can be closed at once, since descriptor 2 holds the file open.
    explicit CapturedStandardError(const QString& path) : saved_(::dup(STDERR_FILENO)) {
        const int fd = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStandardError() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

TEST(FailureThreads, HeadlessReportsAndEndsWithTheFirstFailureOnly) {
    DesktopApplication& app = interactiveApplication();
    std::vector<int> ends;
    const std::function<void(int)> previousEnd = app.endProcess;
    // Collects the exit status instead of ending the test process.
    app.endProcess = [&ends](int status) { ends.push_back(status); };
    // init reads the variable into the host's constant setup, so it can be unset right after and
    // hosts made later are not headless.
    setenv("PELMORA_HEADLESS", "1", 1);
    std::shared_ptr<PLHost> host = PLHost::init();
    unsetenv("PELMORA_HEADLESS");
    QTemporaryDir dir;
    {
        CapturedStandardError captured(dir.filePath("stderr"));
        host->failWithStatus(70, "First.", "first message");
        host->failWithStatus(71, "Second.", "second message");
    }
    // The exit is posted, not run inside failWithStatus, so it must be let through before the real
    // endProcess returns.
    settle();
    app.endProcess = previousEnd;
    EXPECT_EQ(ends, std::vector<int>{70});
    EXPECT_EQ(HostParts(host).status().failure().status, 71) << "the later failure is still recorded";
    QFile report(dir.filePath("stderr"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // Standard error was restored before settle, so the report has to be written during
    // failWithStatus itself. The second failure adds nothing to it.
    EXPECT_EQ(report.readAll(),
              "Pelmora: First.\nfirst message\n\nDetails:\nPelmora \nFirst. (status 70)\nfirst message\n\n");
}

}  // namespace
