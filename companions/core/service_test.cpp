// The service's sign-in as the server answers it: only what the tab holds signs a request in.
#include "service.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include <string>

#include "common/session_contract.h"
#include "core_log.h"
#include "core_server.h"
#include "request_from_bytes.h"

namespace {

// Drives the core's service through its server with raw HTTP text built in memory, so the sign-in
// is tested without a socket. A request goes from text through the reader to the server, and the
// answer's text is split into status, head and JSON body. Signing in takes two requests: a proof
// made with the shared key earns a code, and the code earns a session, which later requests carry
// in a header. The tests check which header admits a request and how a second sign-in changes what
// the first session is told.
constexpr long kPort = 49153;

struct Answered {
    int status = 0;
    std::string head;
    QJsonObject body;
};

// The status is cut by position: "HTTP/1.1 " takes 9 characters, so in "HTTP/1.1 200 OK" the three
// from index 9 are "200". A body that is not a JSON object becomes an empty one, whose members all
// read as undefined.
Answered answered(const std::string& text) {
    const size_t headEnd = text.find("\r\n\r\n");
    Answered answer{std::atoi(text.substr(9, 3).c_str()), text.substr(0, headEnd), {}};
    answer.body = QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(headEnd + 4))).object();
    return answer;
}

// A service answering from memory as its server answers a connection.
class Served {
  public:
    Served()
        : log_(folder_.filePath("core.log").toStdString()),
          settings_(folder_.path().toStdString(), &reason_),
          service_(CoreSetup{.port = kPort,
                             .dataFolder = folder_.path().toStdString(),
                             .logPath = folder_.filePath("core.log").toStdString()},
                   key_, log_, std::nullopt, settings_),
          server_(log_) {
        randombytes_buf(key_.data(), key_.size());
        service_.install(server_);
    }

    // Each line in headers must bring its own CRLF, since the blank line that ends the head is
    // added only when the request is read.
    Answered ask(const std::string& method, const std::string& path, const std::string& headers,
                 const std::string& body = {}) const {
        std::string request =
            method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kPort) + "\r\n" + headers;
        if (method == "POST") {
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        }
        RequestBuffer buffer(kLargestRequestHead);
        RequestReader reader(kLargestRequestBody);
        readRequestFrom(request + "\r\n" + body, SIZE_MAX, buffer, reader);
        return answered(server_.answer(reader));
    }

    // Signs in as the page does with a code from the host's handshake; the core's answer.
    Answered redeem() const {
        // Fresh for each sign-in, because the service takes a nonce once: a repeated one would get
        // 401 instead of a code.
        Secret nonce{};
        randombytes_buf(nonce.data(), nonce.size());
        const Proof proof = PLHostProof(key_, nonce);
        const Answered code =
            ask("POST", "/session/code", "",
                R"({"nonce":")" + PLToHex(nonce) + R"(","proof":")" + PLToHex(proof) + R"("})");
        return ask("POST", "/session/redeem", "Origin: http://127.0.0.1:" + std::to_string(kPort) + "\r\n",
                   R"({"code":")" + code.body.value("code").toString().toStdString() + R"("})");
    }

    // The session that a sign-in gave.
    std::string signIn() const { return redeem().body.value("session").toString().toStdString(); }

  private:
    // Members are built in this order and destroyed in reverse, so the folder exists before the
    // log and settings use paths in it and is removed after them.
    QTemporaryDir folder_;
    std::string reason_;
    SessionKey key_{};
    CoreLog log_;
    SettingsStore settings_;
    CoreService service_;
    CoreServer server_;
};

TEST(CoreService, OnlyTheTabsSessionHeaderSignsInNeverACookie) {
    // Must come before Served, whose constructor draws the key from libsodium. It returns 1 when
    // already initialised, hence "at least 0".
    ASSERT_GE(sodium_init(), 0);
    const Served served;
    const std::string session = served.signIn();
    // 32 bytes as two hex digits each. Stopping here keeps a failed sign-in from passing the
    // cookie's 401 below for the wrong reason.
    ASSERT_EQ(session.size(), 64u);
    const std::string cookie = "Cookie: pelmora-session-" + std::to_string(kPort) + "=" + session + "\r\n";
    const std::string header = "X-Pelmora-Page-Session: " + session + "\r\n";
    EXPECT_EQ(served.ask("GET", "/instance/status", cookie).status, 401);
    EXPECT_EQ(served.ask("GET", "/instance/status", header).status, 200);
    EXPECT_EQ(served.ask("GET", "/instance/status", cookie + header).status, 200);
}

TEST(CoreService, TheSignInCarriesTheStatusAsItsNewSessionSeesIt) {
    ASSERT_GE(sodium_init(), 0);
    const Served served;
    const Answered first = served.redeem();
    ASSERT_EQ(first.status, 200);
    const std::string session = first.body.value("session").toString().toStdString();
    const std::string header = "X-Pelmora-Page-Session: " + session + "\r\n";
    // Asked before the second sign-in, which would turn in_use to false and break the comparison
    // below.
    const QJsonObject status = served.ask("GET", "/instance/status", header).body;
    EXPECT_EQ(first.body.value("signed_in"), true);
    EXPECT_EQ(session.size(), 64u);
    EXPECT_EQ(first.body.value("in_use"), true);
    // Every member of the status, and of the same instance, which the page holds its later answers to.
    for (const QString& member : status.keys()) {
        // These two can change between the two answers, so only their types are checked, after the
        // loop.
        if (member == QStringLiteral("uptime_seconds") || member == QStringLiteral("log")) continue;
        EXPECT_EQ(first.body.value(member), status.value(member)) << member.toStdString();
    }
    EXPECT_TRUE(first.body.value("log").isArray());
    EXPECT_TRUE(first.body.value("uptime_seconds").isDouble());
    // A later opening's tab is the one in use, as its own sign-in says and the earlier tab hears.
    const Answered second = served.redeem();
    EXPECT_EQ(second.body.value("in_use"), true);
    // The first session is still answered with a status: a refusal would have no in_use member,
    // and undefined does not equal false.
    EXPECT_EQ(served.ask("GET", "/instance/status", header).body.value("in_use"), false);
}

}  // namespace
