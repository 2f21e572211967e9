/*
 * These tests drive a real LoopbackClient over TCP, mostly against a ScriptedServer that answers
 * with prepared bytes. Each test gives its client a port first, because every request connects
 * anew to the port set at that moment. The helper gathers the three things a request reports,
 * namely the JSON result, the HTTP status and the error, and the tests check them as a set: a
 * failed exchange still reports the status if the head came in, and a completed one may give no
 * result without being an error. Table cases each get their own server and client, so no state
 * passes between them.
 */
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>

#include "common/wipe_secret.h"
#include "service/loopback.h"
#include "support/host_bundle.h"
#include "support/process_facts.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

// What one request reported. The status starts at -1, a value the client does not write when no
// head came in: it writes 0 then, so a 0 in a test shows that the client really set it.
struct Outcome {
    std::optional<QJsonObject> result;
    int64_t status = -1;
    std::optional<LoopbackError> error;
};

// Goes through getJSON, so the request has neither a body nor the session token.
Outcome get(const LoopbackClient& client, const QString& path = QStringLiteral("/health")) {
    Outcome outcome;
    outcome.result = client.getJSON(path, &outcome.status, &outcome.error);
    return outcome;
}

// Relies on nothing listening on the chosen port when the client connects. No head ever comes in,
// hence status 0 beside the error.
TEST(LoopbackTest, RefusedConnectionIsCannotConnectToHost) {
    LoopbackClient client;
    client.setPort(freeLoopbackPort());
    const Outcome outcome = get(client);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.status, 0);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, kCannotConnectToHost);
}

// The two cases reach different limits. Silence trips the 2 s limit for a quiet connection. The
// slow answer renews that limit with each byte and would need about 50 s for its 100 bytes, so the
// 3 s limit on the whole exchange ends it. Both count as a time-out.
TEST(LoopbackTest, ProgramThatStallsIsCutOffWithinTheBound) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        // The slow case expects 200 although it fails: its head arrives whole before the body
        // stalls.
        int64_t status;
    };
    const Case cases[] = {
        {"accepts and never answers", {.silent = true}, 0},
        // Two bytes a second is data, so only the limit on the whole transfer ends it.
        {"answers a byte every half second",
         {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", .filler = 100, .pause = 500ms},
         200},
    };
    // The cases at once: each waits out the bound.
    std::vector<std::future<std::pair<Outcome, std::chrono::steady_clock::duration>>> runs;
    for (const Case& c : cases) {
        // Capturing the case by reference is sound because the table is declared before the
        // futures, and a future from std::async waits for its thread when destroyed, even if an
        // assertion leaves the test early.
        runs.push_back(std::async(std::launch::async, [&c] {
            ScriptedServer server([&](const ReceivedRequest&) { return c.answer; });
            LoopbackClient client;
            client.setPort(server.port());
            // Taken once the server is up, so that only the request itself is timed.
            const auto start = std::chrono::steady_clock::now();
            Outcome outcome = get(client);
            return std::pair{std::move(outcome), std::chrono::steady_clock::now() - start};
        }));
    }
    // The checks run here, not in the threads, because a scoped trace applies only to the thread
    // that set it.
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        const Case& c = cases[index];
        const auto [outcome, elapsed] = runs[index].get();
        // One second above the 3 s limit, as room for scheduling.
        EXPECT_LT(elapsed, 4s);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.status, c.status);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, kTimedOut);
    }
}

// The status does not decide what counts as a result: a 404 or 500 with a JSON object gives one,
// while a 200 with an array, a bare value, plain text or nothing gives none. The error stays empty
// throughout, since it tells only of the exchange, which succeeded.
TEST(LoopbackTest, OnlyAJsonObjectIsAResultWhateverTheStatus) {
    // A table of a few rows, its fields in the order they read best.
    struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
        int status;
        std::string body;
        std::string contentType;
        bool isResult;
    };
    const Case cases[] = {
        {404, R"({"error":"no such page"})", "application/json", true},
        {500, R"({"flag":true,"count":1,"none":null})", "application/json", true},
        {200, R"([{"status":"ok"}])", "application/json", false},
        {200, R"("ok")", "application/json", false},
        {200, "42", "application/json", false},
        {200, "status ok", "text/plain", false},
        {200, "", "application/json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedServer server(
            [&](const ReceivedRequest&) { return httpAnswer(c.status, c.body, c.contentType); });
        LoopbackClient client;
        client.setPort(server.port());
        const Outcome outcome = get(client);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_FALSE(outcome.error);
        // An assertion, because the comparison below dereferences the result.
        ASSERT_EQ(outcome.result.has_value(), c.isResult);
        if (c.isResult) {
            EXPECT_EQ(*outcome.result, QJsonDocument::fromJson(QByteArray::fromStdString(c.body)).object());
        }
    }
}

// Guards against values being converted on the way: true must not turn into 1, nor the text "1"
// into a number. Qt reports whole numbers as doubles too.
TEST(LoopbackTest, MembersKeepTheirJsonTypes) {
    ScriptedServer server([](const ReceivedRequest&) {
        return httpAnswer(200, R"({"localhost_only":true,"one":1,"text":"1"})");
    });
    LoopbackClient client;
    client.setPort(server.port());
    const Outcome outcome = get(client);
    ASSERT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.result->value("localhost_only").isBool());
    EXPECT_TRUE(outcome.result->value("one").isDouble());
    EXPECT_TRUE(outcome.result->value("text").isString());
}

// The token goes out only when it is both asked for and not empty; the rows try each condition
// without the other. Content-Type goes out only with a body.
TEST(LoopbackTest, SendsOnlyTheHeadersItIsAskedFor) {
    // A table of a few rows, its fields in the order they read best.
    struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
        const char* name;
        QString method;
        std::optional<QJsonObject> body;
        bool withSessionToken;
        QString token;
        bool sendsContentType;
        bool sendsToken;
    };
    const QString token = QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const QJsonObject body{{"nonce", "n"}, {"proof", "p"}};
    const Case cases[] = {
        {"get without session", "GET", std::nullopt, false, QString(), false, false},
        {"session asked, no token", "GET", std::nullopt, true, QString(), false, false},
        {"token, session not asked", "GET", std::nullopt, false, token, false, false},
        {"session asked with token", "GET", std::nullopt, true, token, false, true},
        {"post with body", "POST", body, false, token, true, false},
    };
    // A proxy in the environment must not matter: requests go straight to 127.0.0.1.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("all_proxy", "http://127.0.0.1:9", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([](const ReceivedRequest&) { return httpAnswer(200, "{}"); });
        LoopbackClient client;
        client.setPort(server.port());
        client.setSessionToken(PLToSecretUtf8(c.token));
        int64_t status = 0;
        std::optional<LoopbackError> error;
        client.requestJSON(c.method, QStringLiteral("/instance/provisioning"), c.body, c.withSessionToken,
                           &status, &error);
        EXPECT_EQ(status, 200);
        EXPECT_FALSE(error);
        const std::vector<ReceivedRequest> requests = server.requests();
        // Needed before front(), and it also shows that one call makes exactly one request.
        ASSERT_EQ(requests.size(), 1u);
        const ReceivedRequest& request = requests.front();
        EXPECT_EQ(request.method, c.method.toStdString());
        EXPECT_EQ(request.target, "/instance/provisioning");
        EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(request.hasHeader("Content-Type"), c.sendsContentType);
        EXPECT_EQ(request.hasHeader("X-Pelmora-Session"), c.sendsToken);
        if (c.sendsToken) {
            EXPECT_EQ(request.header("X-Pelmora-Session"), token.toStdString());
        }
        if (c.body) {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
            EXPECT_EQ(request.body, QJsonDocument(*c.body).toJson(QJsonDocument::Compact).toStdString());
        } else {
            EXPECT_EQ(request.body, "");
        }
        // Lower case, as the received names are folded before the lookup: HTTP field names ignore
        // case. Any field outside this set fails the test.
        const std::set<std::string> known = {"host", "accept", "content-type", "content-length",
                                             "x-pelmora-session"};
        for (const auto& [name, value] : request.headers) {
            EXPECT_TRUE(known.count(QString::fromStdString(name).toLower().toStdString())) << name;
        }
    }
    ::unsetenv("http_proxy");
    ::unsetenv("all_proxy");
}

// The status depends on how far the answer got: 0 while the head is incomplete, even though its
// status line was sent, and 200 once the head has ended, here with 9 of the 100 promised body
// bytes.
TEST(LoopbackTest, ConnectionClosedBeforeTheWholeAnswerIsConnectionLost) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t status;
    };
    const Case cases[] = {
        {"closed without a word", "", 0},
        {"closed within the head", "HTTP/1.1 200 OK\r\nContent-", 0},
        {"closed within the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"status\"", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const ReceivedRequest&) { return ScriptedAnswer{.bytes = c.bytes}; });
        LoopbackClient client;
        client.setPort(server.port());
        const Outcome outcome = get(client);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.status, c.status);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, kConnectionLost);
    }
}

// With the length told, the 1 MiB limit can be applied to the announced number; untold, it trips
// only once more than that has arrived. Either way the head is in, so the status is 200.
TEST(LoopbackTest, HugeAnswerIsCutOffAndGivesNoResult) {
    constexpr uint64_t kHundredMiB = 100ull * 1024 * 1024;
    struct Case {
        const char* name;
        std::string head;
    };
    const Case cases[] = {
        {"its length told", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(kHundredMiB) + "\r\n\r\n"},
        // Read until the server closes: only the bytes that came can tell.
        {"its length untold", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(
            [&](const ReceivedRequest&) { return ScriptedAnswer{.bytes = c.head, .filler = kHundredMiB}; });
        LoopbackClient client;
        client.setPort(server.port());
        const std::optional<long> peakBefore = peakMemoryKiB(::getpid());
        ASSERT_TRUE(peakBefore);
        const Outcome outcome = get(client);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.status, 200);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, kAnswerTooLarge);
        // The host stopped reading near the limit; the rest never left the server.
        EXPECT_LT(server.fillerSent(), kHundredMiB / 4);
        const std::optional<long> peakAfter = peakMemoryKiB(::getpid());
        ASSERT_TRUE(peakAfter);
        // In KiB, so 32 MiB: ample for an answer held up to the limit, but far too little for the
        // whole 100 MiB.
        EXPECT_LT(*peakAfter - *peakBefore, 32 * 1024);
    }
}

}  // namespace
