/*
 * Lays out a copy of the built bundle with a home of its own, runs the host or a fake core against
 * it as a child process, and reads back what they wrote. A test first writes a runner or takes the
 * real companions, then starts a HostProcess, whose environment is headlessEnvironment changed by
 * the test's own entries, and waits for a log text, a listener or the exit. HostProcess keeps a
 * reference to the bundle, so the bundle must outlive it. The timed waits poll against a steady
 * clock, which changes to the system time do not disturb.
 */
#include "support/host_bundle.h"

#include "support/file_facts.h"
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <thread>

void writeScript(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(content);
    // Closed before anyone runs it, since Linux can refuse to execute a file that is still open
    // for writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList logMessagesIn(const QString& path) {
    QFile file(path);
    QStringList messages;
    if (!file.open(QIODevice::ReadOnly)) return messages;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        // Keeps all that follows the first " host: ", even if the text occurs again later. A line
        // without it gives an empty message, so messages and non-empty log lines stay in step.
        messages << line.section(" host: ", 1);
    }
    return messages;
}

HostBundle::HostBundle() {
    QDir().mkpath(macos());
    QDir().mkpath(home());
    QDir().mkpath(dir_.path() + "/logs");
    // The host links the bundle's shared library and loads its desktop half from the bundle when it has a
    // display.
    for (const char* file :
         {"MacOS/pelmora-host", "Frameworks/libpelmora-base.so", "PlugIns/pelmora-desktop.so"}) {
        const QString copy = bundle() + "/Contents/" + file;
        QDir().mkpath(QFileInfo(copy).path());
        QFile::copy(QStringLiteral(PELMORA_BUILD_BUNDLE "/Contents/") + file, copy);
    }
}

void HostBundle::writeRunner(const QString& body) const {
    writeScript(macos() + "/pelmora", ("#!/bin/sh\n" + body + "\n").toUtf8());
}

void HostBundle::writeSettingsRunner(long port, const QString& coreBody, const QString& prepareBody) const {
    // In core mode coreBody runs first and should exec or exit, or the shell goes on to
    // prepareBody and the settings. In other modes only those two run. All values go into one
    // arg() call, so a "%2" inside a given body is not taken for a marker.
    writeRunner(
        QStringLiteral("if [ \"$PELMORA_RUNNER_MODE\" = core ]; then\n%1\nfi\n%7\n"
                       "printf 'host=127.0.0.1\\nport=%2\\nversion=%3\\ndata=%4\\nlog=%5\\ncore_log=%6\\n'")
            .arg(coreBody, QString::number(port), QStringLiteral(PELMORA_FAKE_VERSION), root() + "/data",
                 logPath(), coreLogPath(), prepareBody));
}

void HostBundle::useRealCompanions() const {
    realCompanions_ = true;
    for (const char* name : {"pelmora", "pelmo", "pelmora-core"}) {
        // QFile::copy does not overwrite, so a runner script written earlier would otherwise stay
        // in place of the real program.
        QFile::remove(macos() + "/" + name);
        QFile::copy(QStringLiteral(PELMORA_BUILD_BUNDLE "/Contents/MacOS/") + name, macos() + "/" + name);
    }
}

QStringList HostBundle::logMessages() const {
    return logMessagesIn(logPath());
}

QString HostBundle::readLog() const {
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QStringList headlessEnvironment(const HostBundle& bundle) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out so that the shell running the tests does not steer the child. A test that wants
    // one of them passes it in HostProcess's extraEnvironment.
    for (const char* name : {"PELMORA_RUNNER_MODE", "PELMORA_START_TIMEOUT", "PELMORA_STOP_GRACE",
                             "PELMORA_REOPEN_PATIENCE_MS", "PELMORA_PORT", "http_proxy", "https_proxy",
                             "all_proxy", "HTTP_PROXY", "ALL_PROXY", "DISPLAY", "WAYLAND_DISPLAY"}) {
        environment.remove(name);
    }
    environment.insert("PELMORA_HEADLESS", "1");
    environment.insert("HOME", bundle.home());
    environment.insert("XDG_DATA_HOME", bundle.home() + "/.local/share");
    environment.insert("XDG_STATE_HOME", bundle.home() + "/.local/state");
    return environment.toStringList();
}

QString valueIn(const QStringList& environment, const QString& name) {
    for (const QString& entry : environment) {
        // The "=" belongs to the match, so asking for "HOME" does not find "HOMEPAGE=x". A missing
        // variable and an empty one give the same empty result.
        if (entry.startsWith(name + "=")) return entry.mid(name.size() + 1);
    }
    return {};
}

HostProcess::HostProcess(const HostBundle& bundle, const QStringList& extraEnvironment,
                         const QString& executable, const QStringList& arguments)
    : bundle_(bundle), errorFile_(bundle.nextOutputFile()), outputFile_(bundle.nextOutputFile()) {
    ChildOptions childOptions;
    childOptions.executable = "/bin/sh";
    // After -c and the script, sh takes the next argument as $0, so the host is $0 and the two
    // output files are $1 and $2. "shift 2" leaves just the test's arguments in "$@". With exec
    // the host takes over the shell's process, so signals sent to the child reach the host itself.
    childOptions.arguments = {
        "-c", "host=$0 error=$1 output=$2; shift 2; exec \"$host\" \"$@\" 2>\"$error\" >\"$output\"",
        (executable.isEmpty() ? bundle.host() : executable).toStdString(), errorFile_.toStdString(),
        outputFile_.toStdString()};
    for (const QString& argument : arguments) childOptions.arguments.push_back(argument.toStdString());
    QStringList environment = headlessEnvironment(bundle);
    for (const QString& entry : extraEnvironment) {
        // "HOME=/x" replaces the entry that starts with "HOME=", while a bare "HOME" only removes
        // it.
        const QString key = entry.section('=', 0, 0) + "=";
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const QString& e) { return e.startsWith(key); }),
                          environment.end());
        if (entry.contains('=')) environment.append(entry);
    }
    for (const QString& entry : environment) childOptions.environment.push_back(entry.toStdString());
    std::string error;
    child_ = ChildProcess::launch(childOptions, nullptr, &error);
}

HostProcess::~HostProcess() {
    // A quit first, so that the host stops a core it started; by force only if it hangs.
    signal(SIGTERM);
    waitForExit(15);
}

void HostProcess::signal(int signalNumber) const {
    if (child_) child_->signal(signalNumber);
}

bool HostProcess::waitForExit(double seconds) {
    // False means either that the child was never launched or that it had to be killed.
    return child_ && waitForExitOrKill(*child_, seconds);
}

// True means that the child ended before the deadline, whatever its exit status. After SIGKILL it
// still waits for the end, so the process is gone when the caller goes on.
bool waitForExitOrKill(ChildProcess& child, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (child.isRunning()) {
        if (std::chrono::steady_clock::now() > deadline) {
            child.signal(SIGKILL);
            child.waitUntilExit();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string HostProcess::standardError() const {
    return readAll(errorFile_);
}

std::string HostProcess::standardOutput() const {
    return readAll(outputFile_);
}

bool HostProcess::waitForLog(const QString& text, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole log is searched each time, so a text written before the call counts as well.
        if (bundle_.readLog().contains(text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

QString expectedPagePath() {
    // A version "1.2.3" gives "/?v=1%2E2%2E3".
    return "/?v=" + QString(PELMORA_VERSION).replace(".", "%2E");
}

long freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    long port = 0;
    // Binding to port 0 lets the kernel choose a free port, and getsockname tells which one. The
    // socket is closed before the return so that the caller's process can bind the port; 0 means
    // that none was had.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool acceptsConnections(long port) {
    const int fd = connectToLoopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last look after the deadline counts a condition that came true during the final sleep, and
    // makes a wait of 0 seconds test once.
    return condition();
}

bool waitForListener(long port, double seconds) {
    return waitUntil([port] { return acceptsConnections(port); }, seconds);
}

QString fakeCoreCommand(long port, const QString& options) {
    // With exec the fake core replaces the runner's shell and keeps its process id. The options
    // stand outside the quotes, so the shell splits them into separate arguments.
    return QStringLiteral("exec '" PELMORA_TEST_BIN_DIR "/pelmora_fake_core' --port=%1 %2")
        .arg(QString::number(port), options);
}

FakeCore::FakeCore(const HostBundle& bundle, long port, const QStringList& options) {
    ChildOptions childOptions;
    childOptions.executable = PELMORA_TEST_BIN_DIR "/pelmora_fake_core";
    childOptions.arguments.push_back("--port=" + std::to_string(port));
    for (const QString& option : options) childOptions.arguments.push_back(option.toStdString());
    for (const QString& entry : headlessEnvironment(bundle))
        childOptions.environment.push_back(entry.toStdString());
    std::string error;
    child_ = ChildProcess::launch(childOptions, nullptr, &error);
    // A failed launch skips the wait of up to 10 seconds. The constructor reports neither failure
    // itself, so the caller has to check listening_ through its accessor.
    listening_ = child_ && waitForListener(port, 10);
}

FakeCore::~FakeCore() {
    if (child_ && child_->isRunning()) {
        // The fake core gets no chance to shut down in order, unlike the host in ~HostProcess. The
        // wait after it makes sure that it no longer holds the port.
        child_->signal(SIGKILL);
        child_->waitUntilExit();
    }
}

QStringList ownedCorePids(const HostBundle& bundle) {
    QStringList pids;
    for (const QString& message : bundle.logMessages()) {
        // From "started Pelmora Core (process 4321)" section leaves "4321)" and chopped(1) takes
        // off the bracket, so the message must end with it. The list follows the log, so it also
        // names cores that have ended since.
        if (message.startsWith("started Pelmora Core (process "))
            pids.append(message.section("process ", 1).chopped(1));
    }
    return pids;
}
