/*
 * Drives the client's handshake against a scripted core on a loopback port, with the key file in a
 * temporary home. One table varies the key file while the core answers properly, another varies
 * the core's answer while the key file is good. Failing cases check the exact reason and that a
 * token set beforehand is still there. In each scene the port is set before the key is written,
 * because the key file's path depends on it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <atomic>
#include <functional>

#include "common/session_proof.h"
#include "common/wipe_secret.h"
#include "service/loopback.h"
#include "support/host_bundle.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"

namespace {

// Lower case matters: the token is compared with this text even when the key file holds the digits
// in upper case.
const QString kDigits = QStringLiteral("3f9a0c71d2b84e56a1c0ffee00deadbeef0123456789abcdef9876543210aa55");
const QString kOtherDigits =
    QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
// Not hex digits, so it cannot be confused with a token that a handshake derived from a key.
const QString kEarlierToken = QStringLiteral("the token of an earlier handshake");
const std::string kCodeDigits = "c0dec0dec0dec0de0123456789abcdef0123456789abcdef0123456789abcdef";
// Decoded during static initialization, which follows the order of declaration here, so
// kCodeDigits has to stay above it.
const Secret kCode = *PLFromHex(kCodeDigits);

// The ways in which the program on the port answers the handshake.
enum class CoreAnswer { proper, upperCaseCode, wrongLastProofByte, shortCode, unauthorized };

// Only for well-formed digits: the result is dereferenced without a check.
Secret keyOf(const QString& digits) {
    return *PLFromHex(digits.toStdString());
}

// A core that knows the key with these digits and answers as told, always with kCode.
ScriptedServer::Script scriptedCore(const QString& digits, const std::atomic<CoreAnswer>& answer) {
    // The digits are copied into the script but answer is held by reference, so the atomic must
    // outlive the server. The reference lets a test change the behaviour between two requests to
    // the same server.
    return [digits, &answer](const ReceivedRequest& request) {
        if (answer == CoreAnswer::unauthorized) return httpAnswer(401, R"({"error":"no"})");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        // A nonce that does not decode is replaced by a default one, so the script still answers
        // and the fault shows up in the test's own checks.
        const Secret nonce = PLFromHex(body.value("nonce").toString().toStdString()).value_or(Secret{});
        // Computed over the code's bytes before its text is altered below, so the proof stays
        // valid for the upper-case code.
        Proof proof = PLCoreProof(keyOf(digits), nonce, kCode);
        QString code = QString::fromStdString(kCodeDigits);
        if (answer == CoreAnswer::upperCaseCode) code = code.toUpper();
        // Leaves 63 digits, which no longer decode to 32 bytes.
        if (answer == CoreAnswer::shortCode) code.chop(1);
        // Flips a single bit at the very end, which a comparison that stopped early would miss.
        if (answer == CoreAnswer::wrongLastProofByte) proof.back() ^= 0x01;
        // The extra member checks that the client tolerates members it does not know.
        const QJsonObject reply{
            {"code", code}, {"proof", QString::fromStdString(PLToHex(proof))}, {"extra", 1}};
        return httpAnswer(200, QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
    };
}

// Whether the request proves knowledge of the key with these digits, as the core checks it.
bool provesKey(const ReceivedRequest& request, const QString& digits) {
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    const std::optional<Secret> nonce = PLFromHex(body.value("nonce").toString().toStdString());
    // The nonce must be sent in lower case; decoding alone would accept either case.
    if (!nonce || body.value("nonce").toString() != body.value("nonce").toString().toLower()) return false;
    const Proof expected = PLHostProof(keyOf(digits), *nonce);
    // The handshake must also go out without the session header, even though the client may
    // already hold an earlier token.
    return body.value("proof").toString().toStdString() == PLToHex(expected) &&
           request.header("X-Pelmora-Session").empty();
}

// The mode is set by chmod because mkpath leaves it to the umask. An existing folder gets the new
// mode too, which the 0750 case relies on. A failed ASSERT returns from this helper only, not from
// the test that called it.
void makeFolder(const QString& path, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chmod(path.toUtf8().constData(), mode), 0);
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(path.toUtf8().constData(), mode), 0);
}

// A home folder of the test's own and a client whose port is that of the program under test.
struct Scene {
    // Must stay the first member: home and folder are initialized from its path, and as members
    // are destroyed in reverse order, the directory is removed last.
    QTemporaryDir dir;
    ScopedHome home{dir.path()};
    QString folder = sessionFolderIn(dir.path());
    LoopbackClient client;

    // Follows the client's current port, so the same scene names another file after setPort.
    QString keyFile() const { return sessionKeyFileIn(dir.path(), client.port()); }
    // Resets the folder to 0700 each time, so a case that wants a looser mode has to set it after
    // this call.
    void writeKey(const QByteArray& content) const {
        makeFolder(folder, 0700);
        writeFile(keyFile(), content);
    }
};

struct KeyFileCase {
    const char* name;
    std::function<void(const Scene&)> setUp;
    QString reason;  // empty: the handshake succeeds
};

// Runs one handshake against a properly answering core, so that the key file alone decides the
// result. An empty reason in the case means success with exactly one request; otherwise the reason
// must match and no request may have reached the core.
void requestCodeWith(const KeyFileCase& c) {
    SCOPED_TRACE(c.name);
    const std::atomic<CoreAnswer> answer{CoreAnswer::proper};
    ScriptedServer core(scriptedCore(kDigits, answer));
    Scene scene;
    scene.client.setPort(core.port());
    // Set beforehand so that success must replace it and failure must leave it.
    scene.client.setSessionToken(PLToSecretUtf8(kEarlierToken));
    c.setUp(scene);
    QString reason;
    const std::optional<SecretText> code = scene.client.requestCode(&reason);
    const std::vector<ReceivedRequest> requests = core.requests();
    if (c.reason.isEmpty()) {
        // A missing code is compared as empty text, which reports a failure instead of
        // dereferencing an empty optional.
        EXPECT_EQ(code ? code->text().toStdString() : std::string(), kCodeDigits);
        EXPECT_EQ(scene.client.sessionToken().text(), kDigits.toStdString());
        // An ASSERT, since front() on an empty vector is undefined.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().method, "POST");
        EXPECT_EQ(requests.front().target, "/session/code");
        EXPECT_TRUE(provesKey(requests.front(), kDigits));
    } else {
        EXPECT_FALSE(code);
        EXPECT_EQ(reason.toStdString(), c.reason.toStdString());
        EXPECT_EQ(scene.client.sessionToken().text(), kEarlierToken.toStdString());
        EXPECT_TRUE(requests.empty());
    }
}

// Each refused case spoils one thing about an otherwise usable set-up. The reasons are grouped:
// links are reported as if nothing were there, wrong modes, oversized files and non-files as not
// private, and bad content as not well formed.
TEST(HandshakeTest, KeyFileIsVettedBeforeAnythingIsSent) {
    using Case = KeyFileCase;
    const QByteArray digits = kDigits.toLatin1();
    const QString notPrivateFolder = QStringLiteral("the session folder is not private to this account");
    const QString notPrivateKey = QStringLiteral("the session key file is not private to this account");
    const QString notWellFormed = QStringLiteral("the session key file is not well formed");
    const std::vector<Case> cases = {
        {"64 digits and a line feed", [&](const Scene& s) { s.writeKey(digits + "\n"); }, {}},
        {"256 bytes: digits between white space",
         [&](const Scene& s) {
             // 5 + 91 + 64 + 95 + 1 = 256 bytes, the largest size accepted; the case of 64 + 193 =
             // 257 bytes below is refused.
             s.writeKey("\t\n\v\f\r" + QByteArray(91, ' ') + digits + QByteArray(95, ' ') + "\n");
         },
         {}},
        {"upper-case digits", [&](const Scene& s) { s.writeKey(digits.toUpper()); }, {}},
        {"no session folder", [](const Scene&) {}, QStringLiteral("no session folder")},
        {"session folder is a symbolic link",
         [&](const Scene& s) {
             // The link's target is a private folder with a good key, so the link itself is the
             // only reason to refuse. The parent of the session folder is made first, as the link
             // needs a place to stand.
             const QString elsewhere = s.dir.path() + "/elsewhere";
             makeFolder(elsewhere, 0700);
             writeFile(elsewhere + "/" + QFileInfo(s.keyFile()).fileName(), digits);
             makeFolder(QFileInfo(s.folder).path(), 0700);
             ASSERT_TRUE(QFile::link(elsewhere, s.folder));
         },
         QStringLiteral("no session folder")},
        {"session folder 0750",
         [&](const Scene& s) {
             s.writeKey(digits);
             // Loosened only after the key is written, because writeKey sets 0700.
             makeFolder(s.folder, 0750);
         },
         notPrivateFolder},
        {"no key file", [](const Scene& s) { makeFolder(s.folder, 0700); }, QStringLiteral("no session key")},
        {"key file is a symbolic link to a private file",
         [&](const Scene& s) {
             s.writeKey(digits);
             // The real file keeps its content and mode under another name, so only the link at
             // the expected name is at fault.
             ASSERT_TRUE(QFile::rename(s.keyFile(), s.folder + "/real.key"));
             ASSERT_TRUE(QFile::link(s.folder + "/real.key", s.keyFile()));
         },
         QStringLiteral("no session key")},
        {"key file 0640",
         [&](const Scene& s) {
             s.writeKey(digits);
             ASSERT_EQ(::chmod(s.keyFile().toUtf8().constData(), 0640), 0);
         },
         notPrivateKey},
        {"257 bytes: digits and spaces", [&](const Scene& s) { s.writeKey(digits + QByteArray(193, ' ')); },
         notPrivateKey},
        {"a FIFO",
         [&](const Scene& s) {
             makeFolder(s.folder, 0700);
             // Nobody writes to this FIFO, so a plain blocking open for reading would hang here
             // instead of giving a reason.
             ASSERT_EQ(::mkfifo(s.keyFile().toUtf8().constData(), 0600), 0);
         },
         notPrivateKey},
        {"empty", [](const Scene& s) { s.writeKey(QByteArray()); }, notWellFormed},
        {"a byte above 0x7F", [&](const Scene& s) { s.writeKey(digits.left(63) + "\xc3\xa9"); },
         notWellFormed},
        {"63 digits", [&](const Scene& s) { s.writeKey(digits.left(63) + "\n"); }, notWellFormed},
        {"a space among the digits",
         [&](const Scene& s) { s.writeKey(digits.left(32) + " " + digits.mid(32)); }, notWellFormed},
    };
    for (const Case& c : cases) requestCodeWith(c);
}

TEST(HandshakeAsRoot, AKeyFileOfAnotherAccountIsNotPrivate) {
    // Root can read the file whoever owns it, so only a check of the owner can refuse it; content
    // and mode stay good.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another account needs root";
    requestCodeWith({"key file of another account",
                     [](const Scene& s) {
                         s.writeKey(kDigits.toLatin1());
                         ASSERT_EQ(::chown(s.keyFile().toUtf8().constData(), 65534, 65534), 0);
                     },
                     QStringLiteral("the session key file is not private to this account")});
}

// The key file is good throughout and only the answer varies. A malformed code is refused with
// status 200, since the request itself succeeded, while a wrong proof has a reason of its own.
TEST(HandshakeTest, CoreMustAnswerWithAWellFormedCodeAndProveTheKey) {
    struct Case {
        const char* name;
        bool listening;
        CoreAnswer answer;
        QString reason;  // empty: the handshake succeeds
    };
    const QString unproven =
        QStringLiteral("the program on the port could not prove it is this account's Pelmora Core");
    const Case cases[] = {
        {"proper answer", true, CoreAnswer::proper, {}},
        {"code in upper case comes back in lower case", true, CoreAnswer::upperCaseCode, {}},
        {"nothing listens", false, CoreAnswer::proper,
         QStringLiteral("the session handshake was refused (status 0)")},
        {"401", true, CoreAnswer::unauthorized,
         QStringLiteral("the session handshake was refused (status 401)")},
        {"63-digit code", true, CoreAnswer::shortCode,
         QStringLiteral("the session handshake was refused (status 200)")},
        {"proof wrong in its last byte", true, CoreAnswer::wrongLastProofByte, unproven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::atomic<CoreAnswer> answer{c.answer};
        // Left empty for the case where nothing listens. Declared after answer, so the server is
        // gone before the atomic that its script refers to.
        std::optional<ScriptedServer> core;
        if (c.listening) core.emplace(scriptedCore(kDigits, answer));
        Scene scene;
        scene.client.setPort(core ? core->port() : freeLoopbackPort());
        scene.client.setSessionToken(PLToSecretUtf8(kEarlierToken));
        scene.writeKey(kDigits.toLatin1());
        QString reason;
        const std::optional<SecretText> code = scene.client.requestCode(&reason);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(code ? code->text().toStdString() : std::string(), kCodeDigits);
            EXPECT_EQ(scene.client.sessionToken().text(), kDigits.toStdString());
        } else {
            EXPECT_FALSE(code);
            EXPECT_EQ(reason.toStdString(), c.reason.toStdString());
            EXPECT_EQ(scene.client.sessionToken().text(), kEarlierToken.toStdString());
        }
    }
}

// Follows one client through a success, a failure on the same port and a success with another
// core, checking the token after each.
TEST(HandshakeTest, TokenChangesOnlyWithALaterSuccess) {
    std::atomic<CoreAnswer> answer{CoreAnswer::proper};
    ScriptedServer core(scriptedCore(kDigits, answer));
    Scene scene;
    scene.client.setPort(core.port());
    scene.writeKey(kDigits.toLatin1());
    QString reason;
    ASSERT_TRUE(scene.client.requestCode(&reason)) << reason.toStdString();
    EXPECT_EQ(scene.client.sessionToken().text(), kDigits.toStdString());

    // Same server and key file as before; only the proof goes wrong from here on.
    answer = CoreAnswer::wrongLastProofByte;
    EXPECT_FALSE(scene.client.requestCode(&reason));
    EXPECT_EQ(scene.client.sessionToken().text(), kDigits.toStdString());

    // Another core with a key of its own: the next success brings its token.
    const std::atomic<CoreAnswer> properly{CoreAnswer::proper};
    ScriptedServer otherCore(scriptedCore(kOtherDigits, properly));
    scene.client.setPort(otherCore.port());
    // Written after setPort, so it lands in the file for the new port and not in that of the first
    // core.
    scene.writeKey(kOtherDigits.toLatin1());
    EXPECT_TRUE(scene.client.requestCode(&reason)) << reason.toStdString();
    EXPECT_EQ(scene.client.sessionToken().text(), kOtherDigits.toStdString());
}

}  // namespace
