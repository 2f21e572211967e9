// Pelmora Core's HTTP surface as a hostile page, another account or a flood would meet it.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/session_contract.h"
#include "common/session_key_file.h"
#include "common/session_proof.h"
#include "host/host.h"
#include "support/core_client.h"
#include "support/core_process.h"
#include "support/file_facts.h"
#include "support/host_bundle.h"
#include "support/host_on_port.h"
#include "support/loopback_socket.h"
#include "support/other_account.h"
#include "support/process_facts.h"
#include "support/provisioning_command.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"

namespace {

constexpr double kPatience = Core::kPatience;
constexpr char kPassphrase[] = "a passphrase long enough to be taken";

struct Route {
    const char* method;
    const char* path;
};
// The test below sends each hostile set of headers to each route listed here. A new route has to
// be added to be covered by it.
const Route kRoutes[] = {{"GET", "/"},
                         {"GET", "/health"},
                         {"POST", "/session/code"},
                         {"POST", "/session/redeem"},
                         {"GET", "/instance/provisioning"},
                         {"GET", "/instance/status"},
                         {"POST", "/instance/settings"}};

// 7 routes with 17 sets of headers make 119 requests that must all end in 403. The requests after
// the loop show the other side: the core's own names and origins get past this check, and the
// refusal tells a user which address to use.
TEST(CoreApiThreads, EveryRouteRefusesOtherHostNamesAndOtherOrigins) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();
    const std::string portText = std::to_string(port);
    // Entries that begin with ownHost carry a good Host and spoil the Origin; the others spoil the
    // Host itself, the empty one by passing none. The label of 64 letters is one longer than the
    // 63 that DNS allows.
    const std::string hostileHeaders[] = {
        "Host: evil.example:" + portText + "\r\n",
        "Host: 127.0.0.1\r\n",
        "Host: localhost:" + std::to_string(port + 1) + "\r\n",
        "Host: 127.0.0.1:" + portText + "\r\nHost: evil.example\r\n",
        "",
        ownHost(port) + "Origin: http://evil.example\r\n",
        ownHost(port) + "Origin: null\r\n",
        ownHost(port) + "Origin: https://127.0.0.1:" + portText + "\r\n",
        ownHost(port) + "Origin: http://localhost:" + std::to_string(port + 1) + "\r\n",
        // Below localhost, one plain label only: nothing that only ends like it, nor another name's.
        "Host: a.b.localhost:" + portText + "\r\n",
        "Host: 0123abcd.localhost.evil.example:" + portText + "\r\n",
        "Host: evil.example.localhost:" + portText + "\r\n",
        "Host: -x.localhost:" + portText + "\r\n",
        "Host: .localhost:" + portText + "\r\n",
        "Host: 0123ABCD.localhost:" + portText + "\r\n",
        "Host: " + std::string(64, 'a') + ".localhost:" + portText + "\r\n",
        ownHost(port) + "Origin: http://a_b.localhost:" + portText + "\r\n",
    };
    for (const Route& route : kRoutes) {
        for (const std::string& headers : hostileHeaders) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path + " with " + headers);
            // The body goes along with GET too, and no session is sent. Either would be refused
            // for another reason by a later check, so a plain 403 shows that Host and Origin are
            // judged before body and session.
            const Answer answer = send(port, route.method, route.path, headers + kJson, "{}");
            EXPECT_EQ(answer.status, 403);
            EXPECT_EQ(answer.json().value("reason"), "forbidden");
            EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
        }
    }
    // The routes that only the page uses also need an origin, which browsers always send there.
    for (const char* path : {"/session/redeem", "/instance/settings"}) {
        SCOPED_TRACE(path);
        // The same request is sent without and with an origin. The first stops at 403; the second
        // gets as far as the missing code or session and ends in 401.
        EXPECT_EQ(send(port, "POST", path, ownHost(port) + kJson, "{}").status, 403);
        EXPECT_EQ(
            send(port, "POST", path,
                 "Host: localhost:" + portText + "\r\nOrigin: http://localhost:" + portText + "\r\n" + kJson,
                 "{}")
                .status,
            401);
    }
    // Each opening's own origin below localhost is the core's as much as 127.0.0.1 is.
    const std::string opening = std::string(32, 'f') + ".localhost:" + portText;
    EXPECT_EQ(send(port, "GET", "/health", "Host: " + opening + "\r\n").status, 200);
    // Here 401 is the good outcome: the origin was accepted, and only then did the empty object
    // fail for want of a code. A refused origin would have given 403.
    EXPECT_EQ(send(port, "POST", "/session/redeem",
                   "Host: " + opening + "\r\nOrigin: http://" + opening + "\r\n" + kJson, "{}")
                  .status,
              401);
    // What was refused says where the core answers; a browser that opened the page at a port forwarded
    // to another number gets that, and the way to reach it, as a page.
    const Answer json = send(port, "GET", "/instance/status", "Host: 127.0.0.1:47700\r\n");
    EXPECT_EQ(json.json().value("error"), QString::fromStdString("this service answers only to 127.0.0.1:" +
                                                                 portText + " and localhost:" + portText));
    const Answer opened =
        send(port, "GET", "/?v=0%2E4%2E0", "Host: 127.0.0.1:47700\r\nSec-Fetch-Mode: navigate\r\n");
    // A request marked as a navigation gets its refusal as HTML, because a person will read it.
    // The status stays 403, and the page has to name the core's real port both in the address and
    // in the command for the tunnel.
    EXPECT_EQ(opened.status, 403);
    EXPECT_EQ(opened.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(opened.body.find("http://127.0.0.1:" + portText + "/"), std::string::npos) << opened.body;
    EXPECT_NE(opened.body.find("<code>ssh -L " + portText + ":127.0.0.1:" + portText + " server</code>"),
              std::string::npos)
        << opened.body;
    // The host sends no origin, and its own requests go on being served.
    EXPECT_EQ(send(port, "GET", "/health", ownHost(port)).status, 200);
    EXPECT_FALSE(core.code().empty());
    EXPECT_EQ(send(port, "GET", "/instance/provisioning",
                   ownHost(port) + "X-Pelmora-Session: " + PLToHex(core.key()) + "\r\n")
                  .status,
              200);
}

TEST(CoreApiThreads, BodiesMustBeSmallUncompressedJson) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();
    const std::string page = ownHost(port) + ownOrigin(port);
    struct Case {
        const char* name;
        const char* path;
        std::string headers;
        std::string body;
        int status;
    };
    // The limit for settings is met from both sides: 65536 bytes pass on to the session check and
    // end in 401, 65537 end in 413. For a session code 4097 bytes are tried, one over 4 KiB.
    const Case cases[] = {
        {"a cross-site form's text", "/session/code", ownHost(port) + "Content-Type: text/plain\r\n", "{}",
         415},
        {"no type", "/session/redeem", page, "{}", 415},
        {"gzip", "/session/code", ownHost(port) + kJson + "Content-Encoding: gzip\r\n", "{}", 415},
        {"just over 4 KiB", "/session/code", ownHost(port) + kJson, std::string(4097, ' '), 413},
        {"just over 64 KiB", "/instance/settings", page + kJson, std::string(size_t{64} * 1024 + 1, ' '),
         413},
        // Within the bounds the request goes on to the session check.
        {"64 KiB of settings", "/instance/settings", page + kJson, std::string(size_t{64} * 1024, ' '), 401},
        {"JSON with parameters", "/session/redeem",
         page + "Content-Type: Application/JSON; charset=utf-8\r\n", "{}", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(port, "POST", c.path, c.headers, c.body).status, c.status);
    }
    const Answer chunked =
        parseAnswer(exchangeRaw(port, "POST /session/code HTTP/1.1\r\n" + ownHost(port) + kJson +
                                          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                          "2\r\n{}\r\n0\r\n\r\n"));
    // The chunked body is well formed, 2 bytes and the closing chunk of 0, so the 411 is owed only
    // to the missing Content-Length.
    EXPECT_EQ(chunked.status, 411);
}

TEST(CoreApiThreads, HugeBodyIsRefusedBeforeItIsRead) {
    HostBundle bundle;
    Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    // The peak is read before the request so that only what this request adds is measured later.
    const std::optional<long> before = peakMemoryKiB(core.process().pid());
    ASSERT_TRUE(before);
    const int fd = connectToLoopback(core.port());
    ASSERT_GE(fd, 0);
    const std::string head = "POST /session/code HTTP/1.1\r\n" + ownHost(core.port()) + kJson +
                             "Content-Length: 104857600\r\nConnection: close\r\n\r\n";
    // The head goes out alone and announces 100 times 1048576 bytes. It already holds all that the
    // core needs for its refusal.
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Sends the 100 MB until the core answers or stops taking it.
    const std::string chunk(1 << 20, '{');
    std::string received;
    // The counter counts rounds and not bytes sent, so the loop ends after at most 100 rounds. It
    // ends earlier when the answer's head is complete, the connection closes, or nothing moves for
    // 2 seconds.
    for (int sent = 0; sent < 100 && received.find("\r\n\r\n") == std::string::npos; ++sent) {
        pollfd descriptor{fd, POLLOUT | POLLIN, 0};
        if (::poll(&descriptor, 1, 2000) <= 0) break;
        // An answer is read before more is sent, or it could go unnoticed. The sending does not
        // block: a core that has stopped reading would otherwise hold the test in send() with the
        // answer waiting. EAGAIN only leads to the next poll.
        if (descriptor.revents & POLLIN) {
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            received.append(buffer, static_cast<size_t>(got));
        } else if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                   errno != EAGAIN) {
            break;
        }
    }
    ::close(fd);
    EXPECT_EQ(parseAnswer(received).status, 413) << received;
    const std::optional<long> after = peakMemoryKiB(core.process().pid());
    ASSERT_TRUE(after);
    // Both figures are in KiB, so the peak may grow by less than 16 MiB while 100 MiB were
    // announced. A core that gathered the body before refusing it would go past that.
    EXPECT_LT(*after - *before, 16 * 1024);
    EXPECT_EQ(send(core.port(), "GET", "/health", ownHost(core.port())).status, 200);
}

TEST(CoreApiThreads, CodesSignInOnceAndSessionsGuardTheApi) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();

    const std::string code = core.code();
    ASSERT_EQ(code.size(), 64u);
    const Answer signedIn = core.redeem(code);
    ASSERT_EQ(signedIn.status, 200) << signedIn.body;
    // The session is the tab's alone: no cookie, which any other script at the origin would send too.
    EXPECT_EQ(signedIn.header("set-cookie"), "");
    const std::string value = signedIn.json().value("session").toString().toStdString();
    ASSERT_EQ(value.size(), 64u) << signedIn.body;
    const std::string session = "X-Pelmora-Page-Session: " + value + "\r\n";

    const Answer status = core.status(session);
    ASSERT_EQ(status.status, 200) << status.body;
    const QJsonObject body = status.json();
    EXPECT_EQ(body.value("version"), PELMORA_VERSION);
    EXPECT_EQ(body.value("port").toInteger(), port);
    EXPECT_GE(body.value("uptime_seconds").toInteger(), 0);
    EXPECT_TRUE(body.value("data_folder").toString().startsWith(bundle.home()));
    EXPECT_EQ(body.value("write_access").toObject().value("state"), "UNPROVISIONED");
    EXPECT_TRUE(
        body.value("log").toArray().first().toObject().value("text").toString().contains("listening on"))
        << status.body;
    EXPECT_EQ(body.value("settings").toObject(), (QJsonObject{{"display_name", ""}, {"note", ""}}));

    struct Case {
        const char* name;
        std::string credentials;
        int status;
    };
    // The right session value in the wrong place. The cases use it to show that the core reads the
    // session from its header alone and that a cookie with the same value counts for nothing.
    const std::string asCookie = "pelmora-session-" + std::to_string(port) + "=" + value;
    const Case cases[] = {
        {"the session", session, 200},
        {"the host's session key", "X-Pelmora-Session: " + PLToHex(core.key()) + "\r\n", 200},
        {"none", "", 401},
        {"another value", "X-Pelmora-Page-Session: " + std::string(64, '0') + "\r\n", 401},
        {"the session as a cookie", "Cookie: " + asCookie + "\r\n", 401},
        {"the session as a cookie among others", "Cookie: a=b; " + asCookie + "; c=d\r\n", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core.status(c.credentials).status, c.status);
        // HEAD is answered as the GET route: it needs the same session.
        for (const char* path : {"/instance/status", "/instance/provisioning"})
            EXPECT_EQ(send(port, "HEAD", path, ownHost(port) + c.credentials).status, c.status) << path;
        // An empty object is no valid change of settings, so a request that passes the session
        // check ends in 400. That tells accepted credentials from refused ones, which give 401,
        // without changing any setting.
        EXPECT_EQ(send(port, "POST", "/instance/settings",
                       ownHost(port) + ownOrigin(port) + kJson + c.credentials, "{}")
                      .status,
                  c.status == 200 ? 400 : 401);
    }
    // An answer is whole, whatever part of it a request asks for.
    for (const char* range : {"bytes=0-1", "bytes=0-1,5-9", "bytes=9999-"}) {
        // A range must give neither 206 with a part nor 416 for a start past the end. The version
        // is read from the JSON because a cut answer could not be parsed.
        const Answer whole = core.status(session + "Range: " + range + "\r\n");
        EXPECT_EQ(whole.status, 200) << range;
        EXPECT_EQ(whole.header("content-range"), "") << range;
        EXPECT_EQ(whole.json().value("version"), PELMORA_VERSION) << range;
    }
    // A code already used and a code never issued get the same 401, so the status does not tell a
    // caller which of the two it sent.
    EXPECT_EQ(core.redeem(code).status, 401) << "a code signs in once";
    EXPECT_EQ(core.redeem(std::string(64, '0')).status, 401);
    // Read at the end so that the log covers all the requests above, including those that carried
    // the session as a cookie.
    for (const std::string& secret : {code, value})
        EXPECT_FALSE(core.log().contains(QString::fromStdString(secret)));
}

TEST(CoreApiThreads, ExpiredCodesAndReplayedHandshakesGetNothing) {
    // Set before the core starts, because a process takes its environment along at its start. The
    // wait of 500 ms then goes well past the 300 ms, while the second code is redeemed at once and
    // still signs in.
    const ScopedVariable shortLife("PELMORA_CORE_CODE_LIFETIME_MS", "300");
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const std::string code = core.code();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(core.redeem(code).status, 401);
    EXPECT_EQ(core.redeem(core.code()).status, 200);

    // A handshake seen on the wire, sent again.
    Secret nonce{};
    // The nonce is fixed so that the same bytes can be sent twice. Its proof is made with the
    // core's real key, so the first request is accepted and only the repetition can explain the
    // 401 of the second.
    std::fill_n(nonce.data(), nonce.size(), 0x5a);
    const std::string handshake = R"({"nonce":")" + PLToHex(nonce) + R"(","proof":")" +
                                  PLToHex(PLHostProof(core.key(), nonce)) + R"("})";
    const Answer first = send(core.port(), "POST", "/session/code", ownHost(core.port()) + kJson, handshake);
    EXPECT_EQ(first.status, 200);
    const Answer replayed =
        send(core.port(), "POST", "/session/code", ownHost(core.port()) + kJson, handshake);
    EXPECT_EQ(replayed.status, 401);
    EXPECT_FALSE(replayed.json().contains("code"));
}

TEST(CoreApiThreads, SettingsChangeOnlyWithTheWriteAccessPassphrase) {
    HostBundle bundle;
    Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    EXPECT_EQ(core.saveSettings(core.signIn(), "Lab", kPassphrase).json().value("reason"), "not-provisioned");

    const PelmoRun provisioned = runPelmo(bundle, QByteArray(kPassphrase) + "\n");
    ASSERT_EQ(provisioned.status, 0) << provisioned.error;
    // The stored write access is taken up when a core starts, so the running one has to be
    // replaced before a change can succeed. The session used below comes from the new process.
    core.restart();
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const std::string session = core.signIn();
    const Answer saved = core.saveSettings(session, "Lab machine 実験", kPassphrase);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(core.status(session).json().value("settings").toObject().value("display_name"),
              "Lab machine 実験");
    const QString settingsFile =
        core.status(session).json().value("data_folder").toString() + "/settings.json";
    EXPECT_EQ(modeOf(settingsFile), 0600u);

    // One character over the limit of 100, with the right passphrase, so that the text is the
    // reason for the 400. It has to come before the wrong guesses, after which the right
    // passphrase gets 429 too.
    const Answer invalid = core.saveSettings(session, std::string(101, 'x'), kPassphrase);
    EXPECT_EQ(invalid.status, 400);
    // Five wrong passphrases, then each further attempt waits; the right one too.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(core.saveSettings(session, "Other", "not the passphrase at all, sorry").status, 403);
    }
    // The passphrase is right this time, so the 429 shows that it was refused for the wait. The
    // same wait of 1 second is given in the body for the page and in the header that HTTP has for
    // it.
    const Answer locked = core.saveSettings(session, "Other", kPassphrase);
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.json().value("retry_after_seconds").toInt(), 1);
    EXPECT_EQ(locked.header("retry-after"), "1");

    core.restart();
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    // The name outlives the restart, and none of the refused attempts has put "Other" in its
    // place.
    EXPECT_EQ(core.status(core.signIn()).json().value("settings").toObject().value("display_name"),
              "Lab machine 実験");
    EXPECT_FALSE(core.log().contains(kPassphrase));
    EXPECT_FALSE(core.log().contains("not the passphrase"));
}

// What the core answers on fd up to the end of the answer's head, each part waited for at most 1 s.
std::string answerHeadOn(int fd) {
    std::string answer;
    pollfd readable{fd, POLLIN, 0};
    // Ends at the blank line after the head, when the connection closes, or after a second without
    // a byte. What has come so far is returned, perhaps a part or nothing, and may include the
    // start of a body that arrived with the head.
    while (answer.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 1000) > 0) {
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    return answer;
}

// /health as the host probes it, with the answer's head waited for at most 1 s (the host's limit is 3 s).
Answer probeHealth(long port) {
    // A failed connection or sending gives a default Answer instead of an assertion. The test with
    // attacking threads relies on that, since leaving it early would skip the joins.
    const int fd = connectToLoopback(port);
    const std::string request = "GET /health HTTP/1.1\r\n" + ownHost(port) + "Connection: close\r\n\r\n";
    if (fd < 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    const std::string answer = answerHeadOn(fd);
    ::close(fd);
    return parseAnswer(answer);
}

TEST(CoreApiThreads, HealthAnswersWhileIdleAndDrippingConnectionsAreHeldOpen) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();
    std::atomic<bool> done{false};
    // 100 connections that send nothing, each opened again as soon as the core closes it.
    std::thread idleKeeper([&] {
        std::vector<pollfd> idle(100);
        for (pollfd& connection : idle) connection = {connectToLoopback(port), POLLIN, 0};
        // poll() wakes when the core closes one of the connections, which then has revents set and
        // is replaced in its slot. The limit of 50 ms lets the loop notice done even when nothing
        // happens.
        while (!done) {
            if (::poll(idle.data(), idle.size(), 50) <= 0) continue;
            for (pollfd& connection : idle) {
                if (connection.revents == 0) continue;
                ::close(connection.fd);
                connection = {connectToLoopback(port), POLLIN, 0};
            }
        }
        for (const pollfd& connection : idle) ::close(connection.fd);
    });
    std::vector<std::thread> drippers(8);
    for (std::thread& dripper : drippers) {
        dripper = std::thread([&] {
            // A new connection whenever the core closes the last one: the attack goes on all along.
            while (!done) {
                const int fd = connectToLoopback(port);
                // The request ends inside an unfinished header field. The index wraps to 0 at its
                // end, so the next bytes, "GET /health" and so on, continue that field's value.
                // The blank line that would complete the head therefore never comes, while a byte
                // arrives every 100 ms.
                const std::string request = "GET /health HTTP/1.1\r\n" + ownHost(port) + "X-Slow: ";
                for (size_t sent = 0; !done && fd >= 0; sent = (sent + 1) % request.size()) {
                    if (::send(fd, &request[sent], 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                if (fd >= 0) ::close(fd);
                // Without this pause a refused connection would turn the loop into a busy one that
                // takes processor time from the core under test.
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // Ten probes with 300 ms between them spread the check over at least 3 seconds of attack, so
    // that connections are closed and opened again meanwhile.
    for (int probe = 0; probe < 10; ++probe) {
        SCOPED_TRACE(probe);
        // Never ASSERT here: the attacking threads must be joined.
        EXPECT_EQ(probeHealth(port).status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // This one flag ends all nine threads. They use port and done by reference, so they must be
    // joined before those go out of scope.
    done = true;
    idleKeeper.join();
    for (std::thread& dripper : drippers) dripper.join();
    // Thousands of refusals, a few lines.
    EXPECT_LT(core.log().count("closed a connection"), 10) << core.log().toStdString();
}

TEST(CoreApiAsRoot, AnotherAccountIsTurnedAwayAtTheDoor) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    std::vector<Probe> probes;
    for (const std::string method : {"GET", "HEAD"}) {
        probes.push_back(
            {Probe::Kind::request,
             {},
             method + " /health HTTP/1.1\r\n" + ownHost(core.port()) + "Connection: close\r\n\r\n",
             core.port()});
    }
    std::string failure;
    const std::vector<Finding> nobody = probeAsAccount(65534, 65534, probes, &failure);
    // With an empty result the loop below would run no round and the test would pass without
    // having checked an answer.
    ASSERT_EQ(nobody.size(), probes.size()) << failure;
    // Turned away before its method is read: no body, which would be wrong for a HEAD; and the security
    // headers of the owner's answers.
    const Answer owners = send(core.port(), "GET", "/health", ownHost(core.port()));
    for (const Finding& finding : nobody) {
        const Answer answer = parseAnswer(finding.bytes);
        EXPECT_EQ(answer.status, 403) << finding.bytes;
        EXPECT_EQ(answer.header("content-length"), "0") << finding.bytes;
        EXPECT_EQ(answer.body, "") << finding.bytes;
        for (const char* header : {"content-security-policy", "x-content-type-options", "referrer-policy",
                                   "cache-control", "cross-origin-resource-policy"}) {
            // The owner's header must not be empty, because two missing headers would compare as
            // equal.
            EXPECT_FALSE(owners.header(header).empty()) << header;
            EXPECT_EQ(answer.header(header), owners.header(header)) << header;
        }
    }
    EXPECT_TRUE(core.log().contains("refused a connection from another account"));
}

// Another program that held the port may have left a service worker at the origin: each opening of the
// page clears the origin's storage, and the browser's check of any worker's script gets one that removes
// the worker.
TEST(CoreApiThreads, EveryOpeningClearsTheOriginAndAWorkersScriptRemovesIt) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();
    const std::string opening = "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n";
    // The quotation marks belong to the value: this header lists quoted strings, and browsers
    // ignore a bare word.
    EXPECT_EQ(send(port, "GET", "/?v=0%2E4%2E0", ownHost(port) + opening).header("clear-site-data"),
              "\"storage\"");

    const std::string check =
        "Service-Worker: script\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: same-origin\r\n"
        "Sec-Fetch-Dest: serviceworker\r\n";
    // The paths cover a file that does not exist, the page itself and a nested path with a query.
    // The header that browsers send when they fetch a worker's script decides the answer, not the
    // path.
    for (const char* path : {"/planted-worker.js", "/", "/deep/sw.js?v=2"}) {
        SCOPED_TRACE(path);
        const Answer script = send(port, "GET", path, ownHost(port) + check);
        EXPECT_EQ(script.status, 200);
        EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
        EXPECT_NE(script.body.find("self.registration.unregister()"), std::string::npos) << script.body;
    }
    // The same path without the worker's header is an ordinary unknown one. The next request has
    // the header but a foreign host name, and its 403 shows that the marker does not get round the
    // check of the host.
    EXPECT_EQ(send(port, "GET", "/planted-worker.js", ownHost(port)).status, 404)
        << "only the browser's check";
    EXPECT_EQ(send(port, "GET", "/planted-worker.js", "Host: attacker.example\r\n" + check).status, 403);
    // Three scripts were handed out above, yet the log has one line for them: repeated checks must
    // not fill it.
    EXPECT_EQ(core.log().count("replaced a service worker that another program left at this origin"), 1)
        << core.log().toStdString();
}

TEST(CoreApiThreads, ThePageMayRunOnlyItsOwnScriptAndStyle) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const Answer page = send(core.port(), "GET", "/?v=0%2E4%2E0", ownHost(core.port()));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.headers.count("content-security-policy"), 1u);
    const QString policy = QString::fromStdString(page.header("content-security-policy"));
    // default-src 'none' refuses every kind of load that no later directive allows. It does not
    // cover framing, which is why frame-ancestors is checked by itself.
    EXPECT_TRUE(policy.startsWith("default-src 'none'; ")) << policy.toStdString();
    EXPECT_TRUE(policy.contains("frame-ancestors 'none'"));
    // The inline style's hash is the one the policy lists; scripts come only from this core, as modules.
    const size_t start = page.body.find("<style>");
    const size_t end = page.body.find("</style>");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // 7 is the length of the opening tag. A policy's hash covers exactly the bytes between the
    // tags, so one changed space would make browsers drop the style. Computing it from the served
    // page catches a style that was edited without its policy.
    const QByteArray style = QByteArray::fromStdString(page.body.substr(start + 7, end - start - 7));
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(style, QCryptographicHash::Sha256).toBase64());
    EXPECT_TRUE(policy.contains(QStringLiteral("style-src 'sha256-%1';").arg(hash))) << policy.toStdString();
    EXPECT_TRUE(policy.contains("; script-src 'self';")) << policy.toStdString();
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << "no inline script";
    EXPECT_NE(page.body.find("<script type=\"module\" src=\"control-center.js\"></script>"),
              std::string::npos);
    // The page's one script, with the text module that it imports inside it.
    const Answer script = send(core.port(), "GET", "/control-center.js", ownHost(core.port()));
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("function uptime("), std::string::npos) << script.body.substr(0, 200);
    // An import left in the script would ask for the text module, which the core does not serve,
    // as the 404 below shows, and the page's script would not run.
    EXPECT_EQ(script.body.find("import "), std::string::npos) << script.body.substr(0, 200);
    EXPECT_EQ(send(core.port(), "GET", "/control-center-text.js", ownHost(core.port())).status, 404);
    for (const char* header : {"x-content-type-options", "referrer-policy", "cache-control"}) {
        EXPECT_FALSE(page.header(header).empty()) << header;
    }
    EXPECT_EQ(send(core.port(), "GET", "/other", ownHost(core.port())).status, 404);
}

TEST(CoreApiThreads, RequestsWhoseBodyWouldNeverComeAreRefusedAtOnceAndHoldUpNothing) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();
    struct Case {
        const char* name;
        std::string head;
        int status;
    };
    const std::string start =
        "POST /instance/settings HTTP/1.1\r\n" + ownHost(port) + ownOrigin(port) + kJson;
    // The PUT uses a method that no listed route has and still gets 411, so the length is judged
    // before the route. The two lengths agree on 20 and are refused nonetheless, because a
    // repeated length is not accepted in any form.
    const Case cases[] = {
        {"no length", start + "\r\n", 411},
        {"PUT without a length", "PUT /instance/settings HTTP/1.1\r\n" + ownHost(port) + "\r\n", 411},
        {"waiting for 100 Continue", start + "Expect: 100-continue\r\nContent-Length: 20\r\n\r\n", 417},
        {"two lengths", start + "Content-Length: 20\r\nContent-Length: 20\r\n\r\n", 400},
    };
    // Each sent twice over on connections that stay open, twice as many as the core has workers.
    std::vector<int> held;
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int fd = connectToLoopback(port);
            ASSERT_GE(fd, 0);
            // The connections stay open until the probes are done. If a refused request still
            // occupied a worker while waiting for its body, the health probes would get no answer
            // in their second.
            held.push_back(fd);
            ASSERT_EQ(::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(c.head.size()));
            // The client neither sends the announced body nor closes the connection, so an answer
            // can arrive within the wait only if the core refuses on the head alone.
            const std::string answer = answerHeadOn(fd);
            EXPECT_EQ(parseAnswer(answer).status, c.status) << answer;
        }
    }
    for (int probe = 0; probe < 3; ++probe) EXPECT_EQ(probeHealth(port).status, 200) << probe;
    for (const int fd : held) ::close(fd);
}

// Whatever refuses a HEAD (the reading of its head, a limit, the checks before any route, the routes), the
// answer is the head the GET gets, its length the GET body's, and nothing after it.
TEST(CoreApiThreads, HeadIsAnsweredWithTheHeadOfItsGetAndNoBodyWhateverRefusesIt) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();
    // The rest begins with the space behind the method, so that "HEAD" and "GET" put before it
    // make two requests that differ in nothing else.
    struct Case {
        const char* name;
        // The request after its method.
        std::string rest;
        int status;
    };
    const std::string host = ownHost(port);
    // The value alone is 65536 bytes. With the cookie's name and the other fields, the head goes
    // past the limit of 64 KiB.
    const std::string tooManyCookies = "Cookie: big=" + std::string(size_t{64} * 1024, 'y') + "\r\n";
    // Two cases give 413 for different reasons: 100000 bytes are more than any route takes, while
    // 2 bytes are few but /health takes no body at all.
    const Case cases[] = {
        {"a target that is not ASCII", " /x\xff HTTP/1.1\r\n" + host + "\r\n", 400},
        {"another version", " /health HTTP/1.2\r\n" + host + "\r\n", 400},
        {"a folded field", " /health HTTP/1.1\r\n" + host + "X-A: a\r\n b\r\n\r\n", 400},
        {"two lengths", " /health HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n",
         400},
        {"another host name", " /health HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n", 403},
        {"the page opened by another host name",
         " / HTTP/1.1\r\nHost: elsewhere.example\r\nAccept: text/html\r\n\r\n", 403},
        {"another site's", " /instance/status HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n",
         403},
        {"no session", " /instance/status HTTP/1.1\r\n" + host + "\r\n", 401},
        {"nothing here", " /nothing HTTP/1.1\r\n" + host + "\r\n", 404},
        {"chunked", " /health HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
        {"a body no route takes", " /health HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", 413},
        {"a body the route does not take", " /health HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}",
         413},
        {"waiting for 100 Continue",
         " /health HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n", 417},
        {"too many cookies", " /instance/status HTTP/1.1\r\n" + host + tooManyCookies + "\r\n", 431},
        {"too many cookies for the page", " / HTTP/1.1\r\n" + host + tooManyCookies + "\r\n", 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string headText = exchangeRaw(port, "HEAD" + c.rest);
        const Answer head = parseAnswer(headText);
        const Answer get = parseAnswer(exchangeRaw(port, "GET" + c.rest));
        EXPECT_EQ(head.status, c.status) << headText;
        EXPECT_EQ(get.status, c.status);
        // The end of the head must have arrived. Otherwise an answer cut off in the middle would
        // also have an empty body and pass the next check.
        ASSERT_NE(headText.find("\r\n\r\n"), std::string::npos) << headText;
        EXPECT_EQ(head.body, "") << "nothing follows the head";
        // The GET must have a body, or the comparison of lengths would only set 0 against 0. If
        // the GET brings 57 bytes, the HEAD has to announce 57 and send none.
        EXPECT_FALSE(get.body.empty());
        EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
        EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    }
}

TEST(CoreApiThreads, OtherProgramsCookiesAreTakenUpToTheLimitAndPastItTheAnswerSaysWhy) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();
    const std::string session = core.signIn();
    ASSERT_FALSE(session.empty());
    // Four 3 KB cookies of a page on another port, as a browser sends them with the page's request.
    std::string crowded = "Cookie: ";
    // Four cookies of 3000 bytes make about 12000, far below the limit of 64 KiB, so the request
    // must still reach its route and be answered by its session.
    for (int i = 0; i < 4; ++i) crowded += "other" + std::to_string(i) + "=" + std::string(3000, 'x') + "; ";
    crowded += "last=1\r\n";
    EXPECT_EQ(core.status(crowded + session).status, 200);

    // The valid session goes along, so that the 431 cannot be mistaken for a missing sign-in.
    const std::string tooMany = "Cookie: big=" + std::string(size_t{64} * 1024, 'y') + "\r\n" + session;
    for (const Route& route : {Route{"GET", "/instance/status"}, Route{"POST", "/session/redeem"}}) {
        SCOPED_TRACE(route.path);
        const Answer refused =
            send(port, route.method, route.path, ownHost(port) + ownOrigin(port) + kJson + tooMany, "{}");
        EXPECT_EQ(refused.status, 431);
        EXPECT_EQ(refused.json().value("reason"), "head-too-large");
    }
    // Two requests were refused in the loop above, but the log tells of it once.
    EXPECT_EQ(core.log().count("refused a request whose head is larger than 64 KiB"), 1)
        << core.log().toStdString();
    EXPECT_EQ(probeHealth(port).status, 200);
}

TEST(CoreApiThreads, WhatABrowserMarksAsAnotherSitesRequestGetsNothing) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const long port = core.port();
    const std::string session = core.signIn();
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::string fetch;
        int status;
    };
    // Each request carries a valid session, so a 403 can come only from the browser's marks. A
    // missing mark passes, because programs such as the host send none. Of two marks the good one
    // does not outweigh the other. The page may be opened from elsewhere but not embedded as an
    // image, and /other gives 403 and not 404 because the marks are judged before the route.
    const Case cases[] = {
        {"a read from another port", "GET", "/instance/status",
         "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\n", 403},
        {"a read from another site", "GET", "/instance/status", "Sec-Fetch-Site: cross-site\r\n", 403},
        {"two marks", "GET", "/instance/status",
         "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-site\r\n", 403},
        {"the page itself", "GET", "/instance/status",
         "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n", 200},
        {"typed by the user", "GET", "/instance/status", "Sec-Fetch-Site: none\r\n", 200},
        {"no mark, as from the host", "GET", "/instance/status", "", 200},
        {"the page as another site's image", "GET", "/",
         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n", 403},
        {"the page opened from a link", "GET", "/",
         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n", 200},
        {"health from anywhere", "GET", "/health",
         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n", 200},
        {"nothing there", "GET", "/other", "Sec-Fetch-Site: same-site\r\n", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = send(port, c.method, c.path, ownHost(port) + session + c.fetch);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 403) {
            EXPECT_EQ(answer.json().value("reason"), "forbidden");
        }
    }
    // The origin, the type and the session are all in order here. Without the mark the empty
    // object would end in 400, so the 403 is owed to the mark alone.
    EXPECT_EQ(send(port, "POST", "/instance/settings",
                   ownHost(port) + ownOrigin(port) + kJson + session + "Sec-Fetch-Site: same-site\r\n", "{}")
                  .status,
              403);
}

TEST(CoreApiThreads, ThePagesSessionHeaderSignsInAndNothingElseLikeIt) {
    HostBundle bundle;
    const Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const Answer signedIn = core.redeem(core.code());
    ASSERT_EQ(signedIn.status, 200);
    const std::string session = signedIn.json().value("session").toString().toStdString();
    ASSERT_EQ(session.size(), 64u) << signedIn.body;
    struct Case {
        const char* name;
        std::string header;
        int status;
    };
    // Two equal copies of the right value are refused as well: the header has to appear once. The
    // last case sends the right value under the host's header, which shows that the two
    // credentials cannot stand in for each other.
    const Case cases[] = {
        {"the session", "X-Pelmora-Page-Session: " + session + "\r\n", 200},
        {"another value", "X-Pelmora-Page-Session: " + std::string(64, 'a') + "\r\n", 401},
        {"twice", "X-Pelmora-Page-Session: " + session + "\r\nX-Pelmora-Page-Session: " + session + "\r\n",
         401},
        {"as the host's key", "X-Pelmora-Session: " + session + "\r\n", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core.status(c.header).status, c.status);
    }
    EXPECT_FALSE(core.log().contains(QString::fromStdString(session)));
}

// Each step of the waits, and their restart, on clocks of a test's own: passphrase_check_test.cpp.
TEST(CoreApiThreads, OneGuessIsCheckedAtATimeAndTheCountIsKeptUntilANewPassphrase) {
    HostBundle bundle;
    // Write access is stored before the core starts, so that this core knows the passphrase from
    // the outset and needs no restart.
    ASSERT_EQ(runPelmo(bundle, QByteArray(kPassphrase) + "\n").status, 0);
    Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const std::string session = core.signIn();
    const std::string wrong = "not the passphrase at all, sorry";
    // Four wrong guesses leave one before the waits begin. The pair below supplies the fifth.
    for (int attempt = 1; attempt <= 4; ++attempt)
        EXPECT_EQ(core.saveSettings(session, "x", wrong).status, 403);
    // Two guesses at once: one is checked, the other refused unchecked.
    std::array<int, 2> statuses{};
    {
        // Which of the two guesses is checked is left open, so the results are judged by their
        // values and not by their places. Each thread writes its own element, and the join comes
        // before both are read.
        std::thread other([&] { statuses[1] = core.saveSettings(session, "x", wrong).status; });
        statuses[0] = core.saveSettings(session, "x", wrong).status;
        other.join();
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 403), 1) << statuses[0] << " " << statuses[1];
    // The guess that was not checked may get 503, as one that meets a check still running, or 429,
    // as one that comes once the fifth failure has started the wait. Both keep it out of the
    // count.
    const int unchecked = statuses[0] == 403 ? statuses[1] : statuses[0];
    EXPECT_TRUE(unchecked == 503 || unchecked == 429) << unchecked;
    // Five wrong so far: one second to wait, where two checked guesses would have made it two.
    const Answer locked = core.saveSettings(session, "x", kPassphrase);
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.json().value("retry_after_seconds").toInt(), 1);

    // Kept for the next start, privately.
    core.restart();
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const QString failures = credentialFolderIn(bundle) + "/write-access-failures";
    EXPECT_EQ(modeOf(failures), 0600u);
    QFile kept(failures);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The four guesses and the one checked of the pair make 5; the refused ones are not counted.
    // The space after the digit keeps a count such as 50 from matching.
    EXPECT_TRUE(kept.readAll().startsWith("5 "));

    // A new passphrase starts afresh.
    ASSERT_EQ(runPelmo(bundle, QByteArray(kPassphrase) + "\n").status, 0);
    // The count is gone as soon as pelmo has run, before any core starts. The passphrase is the
    // same text as before, so the 200 at the end shows that storing it anew, and not a different
    // text, ended the wait.
    EXPECT_FALSE(QFile::exists(failures));
    core.restart();
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    EXPECT_EQ(core.saveSettings(core.signIn(), "x", kPassphrase).status, 200);
}

TEST(CoreApiThreads, SettingsAreWholeUnicodeTextCountedInCharacters) {
    HostBundle bundle;
    ASSERT_EQ(runPelmo(bundle, QByteArray(kPassphrase) + "\n").status, 0);
    Core core(bundle);
    ASSERT_TRUE(core.listening()) << core.log().toStdString();
    const std::string session = core.signIn();
    std::string loneLows;
    // Each escape takes 6 bytes in the body, 54000 in all. That stays below the 64 KiB for
    // settings, so the 400 has to come from the broken text and not a 413 from its size.
    for (int i = 0; i < 9000; ++i) loneLows += "\\udc00";
    std::string faces;
    // Each face is one character written as two halves, so 100 of them are 200 units of UTF-16. A
    // limit counted in units would refuse them, a limit counted in characters just takes them.
    for (int i = 0; i < 100; ++i) faces += "\\ud83d\\ude00";
    struct Case {
        const char* name;
        std::string displayName;
        std::string note;
        int status;
    };
    const Case cases[] = {
        {"a lone low surrogate", "ok\\udc00", "", 400},
        {"a lone high surrogate", "ok\\ud800", "", 400},
        {"the halves the wrong way round", "\\udc00\\ud800", "", 400},
        {"9000 lone halves in the note", "ok", "ok" + loneLows, 400},
        {"100 characters outside the first plane", faces, "", 200},
        {"101 of them", faces + "\\ud83d\\ude00", "", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body is put together as text so that the escapes reach the core as written. A JSON
        // library might replace or refuse the lone halves before they were sent.
        const std::string body = R"({"display_name":")" + c.displayName + R"(","note":")" + c.note +
                                 R"(","passphrase":")" + kPassphrase + R"("})";
        const Answer answer = send(core.port(), "POST", "/instance/settings",
                                   ownHost(core.port()) + ownOrigin(core.port()) + kJson + session, body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
    }
    const QString stored =
        core.status(session).json().value("settings").toObject().value("display_name").toString();
    // Each face is 4 bytes in UTF-8, repeated 100 times. The case with 101 was sent after the one
    // that was saved, so this also shows that a refused change leaves the stored name as it was.
    EXPECT_EQ(stored, QString::fromUtf8(QByteArray("\xf0\x9f\x98\x80").repeated(100)));
}

}  // namespace
