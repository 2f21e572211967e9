// Pelmora Core as the host meets it: started through the real runner in mode "core".
#include <pwd.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "common/session_contract.h"
#include "common/session_proof.h"
#include "host/host.h"
#include "support/core_client.h"
#include "support/core_process.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/host_on_port.h"
#include "support/host_parts.h"
#include "support/provisioning_command.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"

namespace {

// One limit serves both kinds of wait in these tests: for a core to start listening and for it to
// exit.
constexpr double kPatience = 10;

// The status of the answer to one raw request, or 0 without one; the answer's body must be JSON.
int rawStatus(long port, const std::string& request, QJsonObject* body = nullptr) {
    const std::string answer = exchangeRaw(port, request);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. An empty or cut-off answer returns 0, which equals none of the statuses the tests
    // expect.
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    const size_t bodyStart = answer.find("\r\n\r\n");
    // The body starts 4 characters on, after the blank line that ends the headers. Text that is no
    // JSON object leaves an empty object behind, and without a blank line the caller's object
    // keeps its earlier content.
    if (body && bodyStart != std::string::npos) {
        *body = QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(bodyStart + 4))).object();
    }
    // "HTTP/1.1 " has 9 characters, so the number starts at offset 9 and atoi stops at the first
    // non-digit: "HTTP/1.1 401 Unauthorized" gives 401.
    return std::atoi(answer.c_str() + 9);
}

TEST(CoreTest, RunnerBecomesTheCoreThatAnswersAndProvesItself) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    CoreProcess core(bundle, port);
    ASSERT_TRUE(core.waitUntilListening(kPatience)) << core.logText().toStdString();
    // The host signals the runner's process id: it must be the core's. (Its executable's link is closed
    // to others: the core holds the key and makes itself undumpable.)
    EXPECT_EQ(readAll(QStringLiteral("/proc/%1/comm").arg(core.pid())), "pelmora-core\n");
    // Only the owner may enter the folder or read the key, since whoever reads these digits can
    // present them as the session key.
    EXPECT_EQ(modeOf(sessionFolderIn(bundle.home())), 0700u);
    EXPECT_EQ(modeOf(core.keyFile()), 0600u);
    // Trimming takes off a line end, so that the 64 counts digits only. The same digits serve
    // below as the expected session token and as a text the log must not hold.
    const QString keyDigits = QString::fromStdString(readAll(core.keyFile())).trimmed();
    EXPECT_EQ(keyDigits.size(), 64);

    // The host runs inside the test process, so the home is switched before it is made: it has to
    // meet the key file of this bundle's core and not one in the real home.
    const ScopedHome home(bundle.home());
    const std::shared_ptr<PLHost> host = hostOnPort(port);
    int64_t status = 0;
    std::optional<LoopbackError> error;
    const std::optional<QJsonObject> health =
        HostParts(host).loopback().getJSON(QStringLiteral("/health"), &status, &error);
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(error);
    // The whole object is compared, so a field too many fails here just as a missing one does.
    EXPECT_EQ(health,
              (QJsonObject{{"status", "ok"}, {"os_version", PELMORA_VERSION}, {"localhost_only", true}}));

    QString reason;
    const std::optional<SecretText> first = host->requestCode(&reason);
    ASSERT_TRUE(first) << reason.toStdString();
    // Decoding and encoding again must give back the same text, which holds the code to the exact
    // form and length that PLToHex writes.
    EXPECT_EQ(PLToHex(PLFromHex(first->text().toStdString()).value_or(Secret{})),
              first->text().toStdString());
    // The host must have ended up with the very key that the core wrote to its file.
    EXPECT_EQ(HostParts(host).loopback().sessionToken().text(), keyDigits.toStdString());
    const std::optional<SecretText> second = host->requestCode(&reason);
    ASSERT_TRUE(second) << reason.toStdString();
    // A code is made anew for each request: the same one handed out twice would fail here.
    EXPECT_NE(first->text(), second->text());

    // The log is taken after both codes were handed out, so that the search below covers the time
    // in which they could have been written to it.
    const QString log = core.logText();
    EXPECT_TRUE(log.contains("listening on 127.0.0.1:" + QString::number(port))) << log.toStdString();
    // Letter case is ignored because hex digits written in capitals would give the secret away
    // just as well.
    for (const QString* secret : {&keyDigits, &first->text(), &second->text()}) {
        EXPECT_FALSE(log.contains(*secret, Qt::CaseInsensitive)) << log.toStdString();
    }
}

TEST(CoreTest, StopsOnEachStopSignalAndRemovesItsKeyFile) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signalNumber);
        // Each signal ends its core, so every round starts another in a fresh home and on a port
        // of its own.
        HostBundle bundle;
        CoreProcess core(bundle, freeLoopbackPort());
        ASSERT_TRUE(core.waitUntilListening(kPatience)) << core.logText().toStdString();
        core.signal(signalNumber);
        // Left to their default action, these signals would kill the process. Status 0 shows that
        // the core caught the signal and ended in its own time, which is what lets it clean up.
        EXPECT_EQ(core.waitForExit(kPatience), 0);
        EXPECT_FALSE(QFile::exists(core.keyFile()));
        // Beyond the key file itself, any other visible entry left in the folder fails here.
        EXPECT_TRUE(QDir(sessionFolderIn(bundle.home())).isEmpty());
    }
}

TEST(CoreTest, RefusesAHostProofMadeWithAnotherKey) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    CoreProcess core(bundle, port);
    ASSERT_TRUE(core.waitUntilListening(kPatience)) << core.logText().toStdString();
    Secret nonce{};
    // The fixed fillings keep the request the same in every run. The key needs only to differ from
    // the one the core made for itself.
    std::fill_n(nonce.data(), nonce.size(), 0x11);
    Secret otherKey{};
    std::fill_n(otherKey.data(), otherKey.size(), 0x22);
    // The proof is computed properly over the very nonce that is sent, so the key is the one thing
    // wrong with the request.
    const Proof proof = PLHostProof(otherKey, nonce);
    const std::shared_ptr<PLHost> host = hostOnPort(port);
    int64_t status = 0;
    const std::optional<QJsonObject> answer =
        HostParts(host).loopback().requestJSON("POST", "/session/code",
                                               QJsonObject{{"nonce", QString::fromStdString(PLToHex(nonce))},
                                                           {"proof", QString::fromStdString(PLToHex(proof))}},
                                               false, &status, nullptr);
    EXPECT_EQ(status, 401);
    // This one must stop the test, as the next lines look into the answer.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->value("error").isString());
    EXPECT_FALSE(answer->contains("code"));
}

TEST(CoreTest, CoreOnATakenPortExitsAndLeavesTheKeyFileAlone) {
    HostBundle bundle;
    const long port = freeLoopbackPort();
    CoreProcess first(bundle, port);
    ASSERT_TRUE(first.waitUntilListening(kPatience)) << first.logText().toStdString();
    // Read before the second core starts, to have something to compare with afterwards.
    const std::string key = readAll(first.keyFile());

    // The same home and the same port lead to the same key file. A core that wrote its key before
    // it held the port would replace the key of the running one, whose host could then no longer
    // prove itself.
    CoreProcess second(bundle, port);
    EXPECT_GT(second.waitForExit(kPatience), 0);
    EXPECT_EQ(readAll(first.keyFile()), key);
    EXPECT_TRUE(second.logText().contains("cannot listen on 127.0.0.1:" + QString::number(port)));
}

TEST(CoreTest, CoreThatCannotWriteItsKeyFileExitsAndSaysWhy) {
    HostBundle bundle;
    // "Library" is a file, so the session folder cannot be made.
    QFile blocker(bundle.home() + "/Library");
    // Opening for writing creates the file, and it must be there before the core starts.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const long port = freeLoopbackPort();
    CoreProcess core(bundle, port);
    EXPECT_GT(core.waitForExit(kPatience), 0);
    EXPECT_TRUE(core.logText().contains("cannot write the session key file")) << core.logText().toStdString();
}

}  // namespace

namespace {

// The status of GET /instance/provisioning with the session header carrying key, or none without one.
int provisioningStatus(long port, const std::optional<std::string>& key, QJsonObject* body) {
    // Without a key the header line is left out altogether, which is not the same as sending it
    // empty. "Connection: close" asks the core to end the connection after its one answer.
    return rawStatus(port,
                     "GET /instance/provisioning HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nConnection: close\r\n" + (key ? "X-Pelmora-Session: " + *key + "\r\n" : "") +
                         "\r\n",
                     body);
}

std::string sessionKeyOf(const CoreProcess& core) {
    // A line end kept from the file would end the header line early when the key is put into a
    // request.
    return QString::fromStdString(readAll(core.keyFile())).trimmed().toStdString();
}

QString runningAccount() {
    // The lookup gives null for a user id without an account entry. The empty name that results is
    // caught by the test before it starts a core.
    const passwd* user = ::getpwuid(::getuid());
    return user ? QString::fromUtf8(user->pw_name) : QString();
}

TEST(CoreTest, ProvisioningStateNeedsTheSessionKeyAndCountsTheCredentialFoundAtStart) {
    HostBundle bundle;
    const QString account = runningAccount();
    ASSERT_FALSE(account.isEmpty());
    {
        const long port = freeLoopbackPort();
        CoreProcess core(bundle, port);
        ASSERT_TRUE(core.waitUntilListening(kPatience)) << core.logText().toStdString();
        const std::string key = sessionKeyOf(core);
        QJsonObject body;
        // No key, the key reversed, and the key without its first digit: "ab12" would become
        // "21ba" and "b12". The reversed one has the right length and the right digits, so only a
        // comparison of the content itself can refuse it.
        for (const std::optional<std::string>& wrongKey :
             {std::optional<std::string>(), std::optional(std::string(key.rbegin(), key.rend())),
              std::optional(key.substr(1))}) {
            EXPECT_EQ(provisioningStatus(port, wrongKey, &body), 401);
        }
        ASSERT_EQ(provisioningStatus(port, key, &body), 200);
        EXPECT_EQ(body, (QJsonObject{{"state", "UNPROVISIONED"}, {"account", account}}));

        // A running core keeps the state it started with.
        const PelmoRun provisioned = runPelmo(bundle, "a passphrase long enough to be taken\n");
        ASSERT_EQ(provisioned.status, 0) << provisioned.error;
        ASSERT_EQ(provisioningStatus(port, key, &body), 200);
        EXPECT_EQ(body, (QJsonObject{{"state", "UNPROVISIONED"}, {"account", account}}));
        core.signal(SIGTERM);
        EXPECT_EQ(core.waitForExit(kPatience), 0);
    }
    // The same bundle again, now with the credential in it: only the new start makes the
    // difference between the two states.
    const long port = freeLoopbackPort();
    CoreProcess core(bundle, port);
    ASSERT_TRUE(core.waitUntilListening(kPatience)) << core.logText().toStdString();
    QJsonObject body;
    ASSERT_EQ(provisioningStatus(port, sessionKeyOf(core), &body), 200);
    EXPECT_EQ(body, (QJsonObject{{"state", "PROVISIONED"}, {"account", account}}));
    // A credential that was taken leaves no word in the log, while one that could not be read is
    // reported there.
    EXPECT_FALSE(core.logText().contains("credential")) << core.logText().toStdString();
}

TEST(CoreTest, ACredentialItCannotTakeIsKeptAsideOrLeftSaidOnThePageAndReplacedByANewOne) {
    // A record that the real command made, in a home of its own.
    HostBundle maker;
    const PelmoRun provisioned = runPelmo(maker, "a passphrase long enough to be taken\n");
    ASSERT_EQ(provisioned.status, 0) << provisioned.error;
    const QString record = credentialFileIn(maker);
    // Most cases are made from this good record, so that each differs from it in the one respect
    // it is named after.
    const QByteArray valid = QByteArray::fromStdString(readAll(record));

    const auto writeFile = [](const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode) {
        QFile file(path);
        // The first step that fails ends the chain with false, which stops the test before a core
        // meets a half-made file.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
               file.setPermissions(mode);
    };
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Damaged files are kept aside; what the system would not let the core open stays for the next start.
    struct Case {
        const char* name;
        // Puts the case's file, link or folder at the path and tells whether that worked.
        std::function<bool(const QString& path)> put;
        // The words expected in the log right after the fixed beginning of the message.
        const char* reason;
        bool keptAside;
    };
    const Case cases[] = {
        {"empty", [&](const QString& path) { return writeFile(path, "", ownerOnly); },
         "it is not in the expected format", true},
        {"cut in half",
         [&](const QString& path) { return writeFile(path, valid.left(valid.size() / 2), ownerOnly); },
         "it is not in the expected format", true},
        {"an Argon2i hash",
         [&](const QString& path) {
             // Replacing changes the array in place, so it works on a copy and the good record
             // stays whole for the later cases.
             return writeFile(path, QByteArray(valid).replace("$argon2id$", "$argon2i$"), ownerOnly);
         },
         "it is not in the expected format", true},
        {"too large", [&](const QString& path) { return writeFile(path, valid.repeated(40), ownerOnly); },
         "it is too large", true},
        {"readable by others",
         [&](const QString& path) {
             // The content is valid here. The file's mode alone makes the core refuse it.
             return writeFile(path, valid, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
         },
         "it is not private", true},
        {"a symbolic link to a record", [&](const QString& path) { return QFile::link(record, path); },
         "it is not a regular file; left it in place", false},
        {"a folder", [](const QString& path) { return QDir().mkpath(path); },
         "it is not a regular file; cannot keep it aside", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostBundle bundle;
        // Neither a core nor the command has run in this home yet, so the folder has to be made
        // first.
        ASSERT_TRUE(QDir().mkpath(credentialFolderIn(bundle)));
        const QString file = credentialFileIn(bundle);
        ASSERT_TRUE(c.put(file));
        // What the core will find, remembered for comparison. A folder has no bytes to read and
        // counts as empty.
        const QByteArray put =
            QFileInfo(file).isFile() ? QByteArray::fromStdString(readAll(file)) : QByteArray();
        Core core(bundle);
        ASSERT_TRUE(core.listening()) << core.log().toStdString();
        // The host's answer keeps its shape.
        QJsonObject body;
        ASSERT_EQ(provisioningStatus(core.port(), sessionKeyOf(core.process()), &body), 200);
        EXPECT_EQ(body, (QJsonObject{{"state", "UNPROVISIONED"}, {"account", runningAccount()}}));
        EXPECT_TRUE(
            core.log().contains(QStringLiteral("could not read the write-access credential: ") + c.reason))
            << core.log().toStdString();

        const QJsonObject access = core.status(core.signIn()).json().value("write_access").toObject();
        const QJsonObject unreadable = access.value("unreadable_credential").toObject();
        const QString now = unreadable.value("path").toString();
        EXPECT_EQ(unreadable.value("state"), c.keptAside ? "kept-aside" : "left-in-place");
        if (c.keptAside) {
            // Only the beginning of the new name is fixed. The full path is taken from the core's
            // answer and used for the checks that follow.
            EXPECT_TRUE(now.startsWith(file + ".unreadable-")) << now.toStdString();
            EXPECT_EQ(QByteArray::fromStdString(readAll(now)), put);
            // This holds for the case readable by others too: its file went in as 0644, so keeping
            // it aside also has to narrow its mode.
            EXPECT_EQ(modeOf(now), 0600u);
            // The usual path must be free again, so that a new record can be written there.
            EXPECT_FALSE(QFileInfo::exists(file));
        } else {
            EXPECT_EQ(now, file);
        }

        // The provisioning command writes a new one beside a kept file (over a link), which the next start
        // takes, and says nothing more.
        if (!QFileInfo(file).isDir()) {
            ASSERT_EQ(runPelmo(bundle, "another passphrase long enough to be taken\n").status, 0);
            core.restart();
            ASSERT_TRUE(core.listening()) << core.log().toStdString();
            const QJsonObject again = core.status(core.signIn()).json().value("write_access").toObject();
            EXPECT_EQ(again.value("state"), "PROVISIONED");
            // The kept file still lies in the folder, but a start that finds a good record no
            // longer reports it.
            EXPECT_FALSE(again.contains("unreadable_credential"));
            if (c.keptAside) {
                // Neither the new record nor the restart may touch the bytes that were kept.
                EXPECT_EQ(QByteArray::fromStdString(readAll(now)), put);
            }
        }
    }
}

}  // namespace
