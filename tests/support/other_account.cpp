/*
 * Makes temporary Unix accounts and runs programs under them, so that tests can see what another
 * account may reach. useradd makes an account and userdel removes it; its ids go to
 * commandAsAccount, which wraps a program in setpriv. probeAsAccount uses the same wrapper: it
 * encodes the probes as arguments, runs the probe program and decodes one output line for each.
 */
#include "support/other_account.h"

#include <pwd.h>
#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>

#include <chrono>
#include <thread>

#include "support/run_tool.h"

namespace {

// useradd and userdel wait for nobody: while another one holds the account files they give up at once.
ToolRun runAccountTool(const std::string& program, const std::vector<std::string>& arguments) {
    constexpr int kBusy = 1;
    constexpr int kGroupBusy = 10;
    ToolRun run;
    // Up to 50 tries, 100 ms apart, so about five seconds besides the tool's own time; a status
    // that is still busy then goes back to the caller.
    for (int attempt = 0; attempt < 50; ++attempt) {
        run = runTool(program, arguments);
        if (run.status != kBusy && run.status != kGroupBusy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return run;
}

}  // namespace

std::string whyNoScratchAccounts() {
    if (::getuid() != 0) return "only root can make the accounts that this test needs";
    for (const char* tool : {"useradd", "userdel", "setpriv"}) {
        if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
            return std::string(tool) + " is missing";
    }
    return {};
}

ScratchAccount::ScratchAccount(const std::string& name) : name_(name + std::to_string(::getpid())) {
    failure_ = whyNoScratchAccounts();
    if (!failure_.empty()) return;
    const ToolRun run = runAccountTool(
        "useradd", {"--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
    const passwd* entry = run.status == 0 ? ::getpwnam(name_.c_str()) : nullptr;
    if (entry == nullptr) {
        failure_ = "useradd " + name_ + " failed (" + std::to_string(run.status) + "): " + run.error;
        return;
    }
    // The entry lies in storage that a later lookup may overwrite, so its ids are copied at once.
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    // Set last, so that the destructor removes only an account whose entry was found.
    created_ = true;
}

ScratchAccount::~ScratchAccount() {
    if (created_) runAccountTool("userdel", {name_});
}

// Needs created(): without an account both ids are 0, which is root.
QStringList ScratchAccount::command(const QString& program, const QStringList& arguments) const {
    return commandAsAccount(uid_, gid_, program, arguments);
}

bool ScratchAccount::take(const QString& path) const {
    return runTool("chown", {"-R", std::to_string(uid_) + ":" + std::to_string(gid_), path.toStdString()})
               .status == 0;
}

// For uid 998 and gid 997 this gives setpriv --reuid=998 --regid=997 --clear-groups, then program
// and its arguments; --clear-groups drops the caller's supplementary groups.
QStringList commandAsAccount(uid_t uid, gid_t gid, const QString& program, const QStringList& arguments) {
    return QStringList{QStandardPaths::findExecutable("setpriv", {"/usr/bin", "/bin"}),
                       "--reuid=" + QString::number(uid), "--regid=" + QString::number(gid), "--clear-groups",
                       program} +
           arguments;
}

std::vector<Finding> probeAsAccount(uid_t uid, gid_t gid, const std::vector<Probe>& probes,
                                    std::string* failure) {
    // Indexed by Probe::Kind, so the order must follow the enum: connectLocal is 2 and goes out as
    // local.
    static const char* const kinds[] = {"read", "list", "local", "request"};
    QStringList arguments;
    for (const Probe& probe : probes) {
        const bool toPort = probe.kind == Probe::Kind::request;
        // Three arguments for each probe: kind, path or port, and the bytes in hex, which lets
        // zero bytes pass through a command line.
        arguments << kinds[static_cast<int>(probe.kind)]
                  << (toPort ? QString::number(probe.port) : QString::fromStdString(probe.path))
                  << QString::fromLatin1(QByteArray::fromStdString(probe.bytes).toHex());
    }
    const QStringList command =
        commandAsAccount(uid, gid, QStringLiteral(PELMORA_TEST_BIN_DIR "/pelmora_account_probe"), arguments);
    std::vector<std::string> words;
    for (const QString& word : command.mid(1)) words.push_back(word.toStdString());
    const ToolRun run = runTool(command.first().toStdString(), words);
    const QList<QByteArray> lines = QByteArray::fromStdString(run.output).split('\n');
    // Every probe's line, and the empty rest after the last line feed.
    if (run.status != 0 || lines.size() != static_cast<qsizetype>(probes.size()) + 1) {
        *failure = "the probe ended with " + std::to_string(run.status) + " after " +
                   std::to_string(lines.size() - 1) + " of " + std::to_string(probes.size()) +
                   " probes: " + run.error;
        return {};
    }
    std::vector<Finding> findings;
    for (qsizetype at = 0; at + 1 < lines.size(); ++at) {
        const QByteArray& line = lines[at];
        const qsizetype space = line.indexOf(' ');
        // A line is the error number, a space and the bytes in hex: 0 6869 becomes error 0 with
        // the bytes hi.
        findings.push_back(
            {line.left(space).toInt(), QByteArray::fromHex(line.mid(space + 1)).toStdString()});
    }
    return findings;
}
