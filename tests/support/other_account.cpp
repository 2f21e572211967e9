#include "support/other_account.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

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
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    created_ = true;
}

ScratchAccount::~ScratchAccount() {
    if (created_) runAccountTool("userdel", {name_});
}

QStringList ScratchAccount::command(const QString& program, const QStringList& arguments) const {
    return QStringList{QStandardPaths::findExecutable("setpriv", {"/usr/bin", "/bin"}),
                       "--reuid=" + QString::number(uid_), "--regid=" + QString::number(gid_),
                       "--clear-groups", program} +
           arguments;
}

bool ScratchAccount::take(const QString& path) const {
    return runTool("chown", {"-R", std::to_string(uid_) + ":" + std::to_string(gid_), path.toStdString()})
               .status == 0;
}

AccountRun runAsAccount(uid_t uid, gid_t gid, const std::function<void(int output)>& task) {
    AccountRun run;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid)
            ::_exit(2);
        task(output[1]);
        ::_exit(0);
    }
    ::close(output[1]);
    char buffer[4096];
    for (ssize_t got; child > 0 && (got = ::read(output[0], buffer, sizeof(buffer))) > 0;)
        run.output.append(buffer, static_cast<size_t>(got));
    ::close(output[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}
