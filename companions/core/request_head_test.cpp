#include "request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// What reading came to: a whole request (0), one still waiting for bytes (-1), or the refusal's status.
int outcome(RequestReader& reader) {
    switch (reader.state()) {
        case RequestReader::State::Whole:
            return 0;
        case RequestReader::State::Reading:
            return -1;
        case RequestReader::State::Refused:
            break;
    }
    return reader.refusal().status;
}

// Reads bytes as a connection would offer them, all at once; returns how many were taken.
size_t readAll(RequestReader& reader, std::string_view bytes) {
    size_t taken = 0;
    while (reader.state() == RequestReader::State::Reading) {
        const size_t used = reader.take(bytes.substr(taken));
        if (used == 0) break;
        taken += used;
    }
    return taken;
}

TEST(RequestHead, ReadsOnlyPlainHttpOneHeads) {
    constexpr int kWhole = 0;
    constexpr int kIncomplete = -1;
    constexpr int kTooLong = 431;
    constexpr int kMalformed = 400;
    struct Case {
        const char* name;
        std::string bytes;
        int outcome;
    };
    const std::string longField = "GET / HTTP/1.1\r\nX-Long: " + std::string(100, 'a') + "\r\n\r\n";
    const Case cases[] = {
        {"a browser's", "GET /?v=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nCookie: a=b\r\n\r\n", kWhole},
        {"with its body after it", "POST /a HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody", kWhole},
        {"not ended yet", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", kIncomplete},
        {"nothing yet", "", kIncomplete},
        {"not ended within the largest", longField.substr(0, 64), kTooLong},
        {"ended past the largest", longField, kTooLong},
        {"blank", "\r\n\r\n", kMalformed},
        {"a lone line feed", "GET / HTTP/1.1\nHost: a\r\n\r\n", kMalformed},
        {"a lone carriage return", "GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n", kMalformed},
        {"a folded field", "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", kMalformed},
        {"a space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", kMalformed},
        {"a field without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", kMalformed},
        {"a NUL in a value", "GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s, kMalformed},
        {"HTTP/2", "GET / HTTP/2\r\n\r\n", kMalformed},
        {"another version", "GET / HTTP/1.2\r\n\r\n", kMalformed},
        {"an absolute target", "GET http://127.0.0.1:1/ HTTP/1.1\r\n\r\n", kMalformed},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", kMalformed},
        {"a method that is not a token", "G(T / HTTP/1.1\r\n\r\n", kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestReader reader(64, 100);
        readAll(reader, c.bytes);
        EXPECT_EQ(outcome(reader), c.outcome);
        if (c.outcome == kMalformed) {
            EXPECT_STREQ(reader.refusal().logLine, "refused a request whose head cannot be read");
        }
    }

    // Offered as a slow client sends it, a line at a time: the head as a whole is held to the largest.
    RequestReader dripped(64, 100);
    std::string pending;
    for (const std::string line :
         {"GET /?v=1 HTTP/1.1\r\n", "X-A: aaaa\r\n", "X-B: bbbb\r\n", "X-C: cccc\r\n", "X-D: dddd\r\n",
          "X-E: eeee\r\n", "X-F: ffff\r\n", "\r\n"}) {
        pending += line;
        pending.erase(0, dripped.take(pending));
    }
    EXPECT_EQ(outcome(dripped), kTooLong);
    EXPECT_TRUE(dripped.refusal().page);

    // Cut short where the parser asks for more than the line holds, and then past the end of the head in
    // a piece of its own: refused once the head has ended, as when it comes at once.
    RequestReader cut(64, 100);
    pending.clear();
    for (const std::string piece : {"GETPOST ", "/ \x12t\r\n\r\n", "ent-Le"}) {
        pending += piece;
        pending.erase(0, cut.take(pending));
    }
    EXPECT_EQ(outcome(cut), kMalformed);

    RequestReader reader(8192, 100);
    const std::string request =
        "POST /session/code?x=1 HTTP/1.1\r\nhost: a\r\nX-Padded:\t b c \r\nContent-Length: 2\r\n\r\n{}";
    // The head first, on its own: so that it is screened before any of the body is read.
    EXPECT_EQ(reader.take(request), request.size() - 2);
    EXPECT_EQ(readAll(reader, std::string_view(request).substr(request.size() - 2)), 2u);
    ASSERT_EQ(outcome(reader), kWhole);
    EXPECT_EQ(reader.request().method_string(), "POST");
    EXPECT_EQ(reader.request().target(), "/session/code?x=1");
    EXPECT_EQ(requestPath(reader.request()), "/session/code");
    EXPECT_EQ(reader.request().version(), 11u);
    EXPECT_EQ(reader.request()["Host"], "a");
    EXPECT_EQ(reader.request()["x-padded"], "b c");
    EXPECT_EQ(reader.request().body(), "{}");
    EXPECT_FALSE(reader.headOnly());
}

TEST(RequestHead, OnlyOnePlainLengthFramesABody) {
    struct Case {
        const char* name;
        const char* method;
        std::vector<std::pair<std::string, std::string>> fields;
        // The body's length when it is read, or the refusal's status.
        size_t length;
        int refusal;
    };
    const Case cases[] = {
        {"a GET without a body", "GET", {}, 0, 0},
        {"a length", "POST", {{"Content-Length", "12"}}, 12, 0},
        {"the largest", "POST", {{"Content-Length", "100"}}, 100, 0},
        {"a POST without a length", "POST", {}, 0, 411},
        {"a chunked body", "POST", {{"Transfer-Encoding", "chunked"}}, 0, 411},
        {"a length after chunked",
         "POST",
         {{"Transfer-Encoding", "chunked"}, {"Content-Length", "2"}},
         0,
         411},
        {"chunked after a length",
         "POST",
         {{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}},
         0,
         411},
        {"waiting for 100 Continue", "POST", {{"Content-Length", "2"}, {"Expect", "100-continue"}}, 0, 417},
        {"two lengths", "POST", {{"Content-Length", "2"}, {"content-length", "2"}}, 0, 400},
        {"two lengths that differ", "POST", {{"Content-Length", "2"}, {"content-length", "3"}}, 0, 400},
        {"a signed length", "POST", {{"Content-Length", "+2"}}, 0, 400},
        {"a list of lengths", "POST", {{"Content-Length", "2, 2"}}, 0, 400},
        {"an empty length", "POST", {{"Content-Length", ""}}, 0, 400},
        {"past the largest", "POST", {{"Content-Length", "101"}}, 0, 413},
        // A number the parser cannot hold is no length it can read.
        {"past any number", "POST", {{"Content-Length", std::string(40, '9')}}, 0, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string head = std::string(c.method) + " /a HTTP/1.1\r\n";
        for (const auto& [name, value] : c.fields) head += name + ": " + value + "\r\n";
        head += "\r\n";
        RequestReader reader(8192, 100);
        // A refused body is not waited for: the head alone decides.
        const size_t taken = readAll(reader, head);
        if (c.refusal != 0) {
            EXPECT_EQ(outcome(reader), c.refusal);
            continue;
        }
        EXPECT_EQ(taken, head.size());
        EXPECT_EQ(outcome(reader), c.length == 0 ? 0 : -1);
        readAll(reader, std::string(c.length, 'b'));
        EXPECT_EQ(outcome(reader), 0);
        EXPECT_EQ(reader.request().body().size(), c.length);
    }
}

TEST(RequestHead, AHeadRequestIsAnsweredWithoutABodyAlsoWhenRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        bool headOnly;
    };
    const std::string longHead = "HEAD / HTTP/1.1\r\nCookie: " + std::string(200, 'c') + "\r\n\r\n";
    const Case cases[] = {
        {"a HEAD", "HEAD /health HTTP/1.1\r\n\r\n", true},
        {"a HEAD with a body it waits to send",
         "HEAD / HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n", true},
        {"a HEAD with an unreadable length", "HEAD / HTTP/1.1\r\nContent-Length: x\r\n\r\n", true},
        {"a HEAD with a body too large", "HEAD / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", true},
        {"a HEAD whose target is not a path", "HEAD http://a/ HTTP/1.1\r\n\r\n", true},
        {"a HEAD whose target is not ASCII", "HEAD /x\xff HTTP/1.1\r\n\r\n", true},
        {"a HEAD of another version", "HEAD / HTTP/1.2\r\n\r\n", true},
        {"a HEAD whose request line cannot be read", "HEAD /a b HTTP/1.1\r\n\r\n", true},
        {"a HEAD with a folded field", "HEAD / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", true},
        {"a HEAD whose head is too large", longHead, true},
        {"a HEAD whose head never ends", longHead.substr(0, 150), true},
        {"a GET", "GET /health HTTP/1.1\r\n\r\n", false},
        {"a method that begins as HEAD", "HEADS / HTTP/1.1\r\n\r\n", false},
        {"a GET whose head cannot be read", "GET /x\xff HTTP/1.1\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestReader reader(128, 100);
        readAll(reader, c.bytes);
        EXPECT_NE(reader.state(), RequestReader::State::Reading);
        EXPECT_EQ(reader.headOnly(), c.headOnly);
    }

    // An opening of the page is answered as its GET: with the words for people.
    RequestReader page(128, 100);
    readAll(page, longHead);
    EXPECT_EQ(outcome(page), 431);
    EXPECT_TRUE(page.refusal().page);
}

}  // namespace
