/*
 * Runs the bundle's real runner in core mode as a child process and lets a test wait for it,
 * signal it and read what it wrote. The constructor puts the command and environment together and
 * launches at once; a failed launch leaves the child null, which the other methods check for. A
 * test normally calls waitUntilListening before it talks to the core, and the destructor kills
 * whatever still runs.
 */
#include "support/core_process.h"

#include <signal.h>

#include <QFile>

#include <chrono>
#include <thread>

#include "support/scoped_home.h"

CoreProcess::CoreProcess(const HostBundle& bundle, long port, const ScratchAccount* account,
                         StandardError error)
    : port_(port),
      keyFile_(sessionKeyFileIn(bundle.home(), port)),
      logPath_(bundle.home() + "/.local/state/pelmora/core.log") {
    // Needed before the launch, as it puts the real runner at the path used below.
    bundle.useRealCompanions();
    ChildOptions childOptions;
    const QString runner = bundle.macos() + "/pelmora";
    // For another account the runner is wrapped in that account's command, so the first word is
    // the program to launch and the rest are its arguments.
    const QStringList command = account ? account->command(runner) : QStringList{runner};
    childOptions.executable = command.first().toStdString();
    for (const QString& argument : command.mid(1)) childOptions.arguments.push_back(argument.toStdString());
    for (const QString& entry : headlessEnvironment(bundle))
        childOptions.environment.push_back(entry.toStdString());
    // headlessEnvironment has removed any inherited mode and port, so these two entries are the
    // only ones of their name.
    childOptions.environment.push_back("PELMORA_RUNNER_MODE=core");
    childOptions.environment.push_back("PELMORA_PORT=" + std::to_string(port));
    if (error == StandardError::kept) childOptions.error = ChildOptions::Stream::pipe;
    std::string launchError;
    child_ = ChildProcess::launch(childOptions, nullptr, &launchError);
}

CoreProcess::~CoreProcess() {
    if (child_ && child_->isRunning()) {
        child_->signal(SIGKILL);
        child_->waitUntilExit();
    }
}

QString CoreProcess::logText() const {
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

bool CoreProcess::waitUntilListening(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (child_ && child_->isRunning() && std::chrono::steady_clock::now() < deadline) {
        // The key file is checked first, so no connection is tried before the key is there.
        if (QFile::exists(keyFile_) && acceptsConnections(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void CoreProcess::signal(int signalNumber) const {
    if (child_) child_->signal(signalNumber);
}

int CoreProcess::waitForExit(double seconds) {
    return child_ && waitForExitOrKill(*child_, seconds) ? child_->terminationStatus() : -1;
}

std::string CoreProcess::standardError() const {
    std::string output;
    std::string error;
    if (child_) child_->readOutputs(&output, &error);
    return error;
}
