// Write access set up on a server, without a window: pelmora --set-up-write-access asks on the terminal,
// refuses as the sheet does, and the running Pelmora restarts the core it started so that it takes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>

#include <string>
#include <vector>

#include "common/credential_record.h"
#include "platform/child_process.h"
#include "support/host_bundle.h"

// Runs the host's --set-up-write-access command in two ways and checks its exit status, its words
// and the stored credential. setUpWriteAccess passes the whole input through a pipe, while
// TerminalRun gives the command a pseudo-terminal, so that prompts, single keys and echo can be
// followed step by step. Both take their environment from commandEnvironment, which ties the
// command to the same bundle and port as a host started by the test. The expected statuses are 0
// when a credential was stored, 65 when the passphrases were refused and 66 when none was fully
// given.
extern char** environ;

namespace {

// Long enough to be accepted, and distinctive enough that the tests can search all output for it
// to show that it was not repeated there.
constexpr char kPassphrase[] = "a passphrase of the server, long enough";

// A status of -1 means that the command did not start; error then holds the reason for the failed
// launch.
struct CommandRun {
    int status = -1;
    std::string output;
    std::string error;
};

// Returns owned strings, because a launch through posix_spawn needs pointers into them that stay
// valid until the call returns.
std::vector<std::string> commandEnvironment(const HostBundle& bundle, long port) {
    std::vector<std::string> environment;
    for (const QString& entry :
         headlessEnvironment(bundle) + QStringList{"PELMORA_PORT=" + QString::number(port)})
        environment.push_back(entry.toStdString());
    return environment;
}

// The command with input on a pipe, as a script gives it.
CommandRun setUpWriteAccess(const HostBundle& bundle, long port, const std::string& input) {
    ChildOptions options;
    options.executable = bundle.host().toStdString();
    options.arguments = {"--set-up-write-access"};
    options.environment = commandEnvironment(bundle, port);
    // Separate pipes keep output and error apart, so a test can tell on which of the two a message
    // was given. On a terminal they run together.
    options.input = ChildOptions::Stream::pipe;
    options.output = ChildOptions::Stream::pipe;
    options.error = ChildOptions::Stream::pipe;
    std::string launchError;
    const std::shared_ptr<ChildProcess> child = ChildProcess::launch(options, nullptr, &launchError);
    if (!child) return {-1, {}, launchError};
    CommandRun run;
    // This comes before the wait: a command still waiting for its input, or blocked on a full
    // pipe, would not end. The result is dropped because the tests judge by the status and the two
    // texts.
    static_cast<void>(child->exchange(input, &run.output, &run.error));
    run.status = child->waitUntilExit();
    return run;
}

QString credentialFile(const HostBundle& bundle) {
    return QString::fromStdString(credentialPath((bundle.home() + "/.local/share/pelmora").toStdString()));
}

TEST(ServerWriteAccess, ARunningPelmoraRestartsTheCoreItStartedSoThatItTakesTheNewCredential) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(port)});
    ASSERT_TRUE(waitUntil([&] { return !host.standardOutput().empty(); }, 20)) << host.standardError();
    // Starting without write access is the precondition: otherwise the ready message with a
    // fingerprint further down could come from an earlier credential.
    ASSERT_NE(host.standardOutput().find("without write access"), std::string::npos);
    const QStringList coresBefore = ownedCorePids(bundle);

    const std::string line = std::string(kPassphrase) + "\n";
    // The command asks twice, so the same line is given for the passphrase and for its repetition.
    const CommandRun run = setUpWriteAccess(bundle, port, line + line);
    EXPECT_EQ(run.status, 0) << run.error;
    // The captured fingerprint is looked for in the host's log below, which ties the credential
    // the core took to the one this command stored.
    const QRegularExpression said("^Write access is set up \\(fingerprint ([0-9a-f]{16})\\)\\.\n");
    const QRegularExpressionMatch match = said.match(QString::fromStdString(run.output));
    ASSERT_TRUE(match.hasMatch()) << run.output;
    EXPECT_NE(run.output.find("Pelmora Core now uses it."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(kPassphrase), std::string::npos);
    EXPECT_EQ(run.error.find(kPassphrase), std::string::npos);

    // The host told it as the sheet's set-up is told, and said once more that it is ready, now with it.
    EXPECT_TRUE(host.waitForLog("write access ready (fingerprint " + match.captured(1) + ")", 10))
        << bundle.readLog().toStdString();
    const QStringList messages = bundle.logMessages();
    EXPECT_TRUE(messages.contains("a new write-access credential was stored"));
    EXPECT_EQ(messages.filter("stopping Pelmora Core (owned").size(), 1) << "one restart";
    EXPECT_NE(ownedCorePids(bundle), coresBefore);
    // Two line ends mean that the second ready line has arrived whole, so it can be cut out and
    // compared.
    ASSERT_TRUE(
        waitUntil([&] { return QString::fromStdString(host.standardOutput()).count('\n') == 2; }, 10));
    const std::string again = host.standardOutput().substr(host.standardOutput().find('\n') + 1);
    // rfind with position 0 can match only at the very start, so this checks how the line begins.
    EXPECT_EQ(again.rfind("Pelmora is ready on 127.0.0.1 port " + std::to_string(port) + ". ", 0), 0u)
        << again;
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitForExit(20));
    EXPECT_EQ(host.exitStatus(), 0);
}

// The cases share one bundle, and each must leave it without a credential file. The run that
// succeeds therefore has to come last.
TEST(ServerWriteAccess, RefusesAsTheSheetDoesAndSavesNothing) {
    struct Case {
        const char* name;
        std::string input;
        int status;
        const char* said;
    };
    const std::string line = std::string(kPassphrase) + "\n";
    // Input that ends before both answers are in gives 66, whether it is empty or holds one line.
    // Two complete answers that are turned down give 65, for a mismatch as well as for a short
    // passphrase.
    const Case cases[] = {
        {"two different passphrases", line + "another passphrase, also long enough\n", 65,
         "The two passphrases were different. Nothing was saved.\n"},
        {"no passphrase at all", "", 66, "pelmora-host: no passphrase was given; nothing was saved."},
        {"only one of the two", line, 66, "pelmora-host: no passphrase was given; nothing was saved."},
        // The command's own rules: the sheet leaves them to it, and so does this.
        {"too short for the provisioning command", "short\nshort\n", 65, "Write access was not set up.\n"},
    };
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = setUpWriteAccess(bundle, port, c.input);
        EXPECT_EQ(run.status, c.status) << run.error;
        EXPECT_NE(run.error.find(c.said), std::string::npos) << run.error;
        EXPECT_EQ(run.output, "");
        EXPECT_FALSE(QFile::exists(credentialFile(bundle)));
    }
    // With no Pelmora running, the next core takes it.
    const CommandRun run = setUpWriteAccess(bundle, port, line + line);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_NE(run.output.find("Pelmora Core uses it the next time it starts."), std::string::npos)
        << run.output;
    EXPECT_TRUE(QFile::exists(credentialFile(bundle)));
}

// The command on a terminal of its own: what it shows there, until it ends.
class TerminalRun {
  public:
    // If no terminal can be opened or the launch fails, pid_ stays or becomes 0 and started() is
    // false.
    TerminalRun(const HostBundle& bundle, long port) {
        if (::openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The command gets the terminal as its input, output and error, so its error messages also
        // end up in shown_.
        for (const int target : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, terminal_, target);
        const std::string program = bundle.host().toStdString();
        std::vector<std::string> environment = commandEnvironment(bundle, port);
        // posix_spawn takes pointers to char that it does not write through, hence the casts. Both
        // this list and the environment must end with a null pointer.
        std::vector<char*> arguments = {const_cast<char*>(program.c_str()),
                                        const_cast<char*>("--set-up-write-access"), nullptr};
        std::vector<char*> entries;
        entries.reserve(environment.size() + 1);
        for (std::string& entry : environment) entries.push_back(entry.data());
        entries.push_back(nullptr);
        // posix_spawn returns the error instead of setting errno, and leaves the pid unspecified
        // on failure, so it is put back to 0.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments.data(), entries.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends a command that a failed assertion or a timeout left running, and reaps it. exitStatus
    // clears pid_ once it has reaped the process, so a number that may since belong to another
    // process is not signalled.
    ~TerminalRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (terminal_ >= 0) ::close(terminal_);
    }
    bool started() const { return pid_ > 0; }
    // Reads what the terminal shows until text is among it; false after seconds.
    bool waitFor(const std::string& text, int seconds) {
        // Each try waits at most 100 ms, so 10 seconds allow 100 tries. Text that arrived during
        // an earlier wait counts at once, because shown_ is never cleared.
        for (int tries = 0; tries < seconds * 10 && shown_.find(text) == std::string::npos; ++tries) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char bytes[512];
            const ssize_t n = ::read(master_, bytes, sizeof bytes);
            if (n > 0) shown_.append(bytes, static_cast<size_t>(n));
        }
        return shown_.find(text) != std::string::npos;
    }
    // Bytes written to the master side arrive as if typed: \r is Enter, \x7f is Backspace and \x03
    // is Ctrl-C.
    void type(const std::string& keys) const {
        static_cast<void>(::write(master_, keys.data(), keys.size()));
    }
    // The exit status, or -1 when it still runs after seconds (the destructor ends it).
    int exitStatus(int seconds = 20) {
        int status = 0;
        for (int tries = 0; tries < seconds * 10; ++tries) {
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = 0;
                // Death by a signal gives -1, so it cannot pass for a status the command chose
                // itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (ended < 0) return -1;
            ::usleep(100000);
        }
        return -1;
    }
    const std::string& shown() const { return shown_; }
    // Whether the terminal echoes what is typed: the command must leave it as it found it.
    bool echoes() const {
        // Asks the test's own descriptor of the terminal, which stays open after the command has
        // ended, so the settings it left behind can still be read.
        termios settings{};
        return ::tcgetattr(terminal_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

  private:
    int master_ = -1;
    int terminal_ = -1;
    pid_t pid_ = 0;
    std::string shown_;
};

// Both runs use one bundle: the first stores a credential, so the second must announce that it
// replaces it. Each entry waits for its prompt, since keys sent earlier could still be echoed.
TEST(ServerWriteAccess, OnATerminalThePassphraseIsNeverShownAndCtrlCGivesUp) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    {
        TerminalRun run(bundle, port);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("Passphrase", 10)) << run.shown();
        // A character typed by mistake and taken back does not count.
        run.type(std::string(kPassphrase) + "x\x7f\r");
        ASSERT_TRUE(run.waitFor("Again", 10)) << run.shown();
        // Typed without the extra character, so the two entries agree only if the Backspace took
        // the x away.
        run.type(std::string(kPassphrase) + "\r");
        ASSERT_TRUE(run.waitFor("Write access is set up", 20)) << run.shown();
        EXPECT_EQ(run.exitStatus(), 0) << run.shown();
        EXPECT_EQ(run.shown().find(kPassphrase), std::string::npos) << run.shown();
        EXPECT_TRUE(run.echoes());
    }
    {
        TerminalRun run(bundle, port);
        ASSERT_TRUE(run.waitFor("replaces the one set up", 10)) << run.shown();
        ASSERT_TRUE(run.waitFor("Passphrase", 10)) << run.shown();
        run.type("half a passphrase\x03");
        EXPECT_TRUE(run.waitFor("no passphrase was given", 10)) << run.shown();
        // The same status as for input that ends early: the command has to catch Ctrl-C and exit
        // by itself, because being killed by it would give -1.
        EXPECT_EQ(run.exitStatus(), 66) << run.shown();
        EXPECT_TRUE(run.echoes()) << "the terminal echoes again";
    }
}

}  // namespace
