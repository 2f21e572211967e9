/*
 * Feeds byte strings to the request reader and compares the state it ends in with the one
 * expected. Each Read builds a buffer and a reader, runs one read to its end over an in-memory
 * stream that closes after the last byte, and keeps both for inspection. The outcome helper folds
 * state and refusal into one number, so that a table row can name what it expects. The limits are
 * often set low, such as 64 or 128 bytes of head, so that short strings can cross them.
 */
#include "request_head.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request_from_bytes.h"

namespace {

using namespace std::string_literals;

// What reading came to: a whole request (0), one still waiting for bytes (-1), or the refusal's status.
int outcome(const RequestReader& reader) {
    // The status counts only once the state is Refused: until then the refusal holds its default
    // status 0, which would read here as a whole request.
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

// A request read from bytes as the server reads a connection's, within the largest head and body, with
// each read taking at most piece of them.
struct Read {
    // The reader takes its head limit from this buffer's max_size, so largestHead reaches it only
    // through the buffer. It cannot be copied, so it is built in place.
    RequestBuffer buffer;
    RequestReader reader;

    Read(std::string_view bytes, size_t largestHead, size_t largestBody, size_t piece = SIZE_MAX)
        : buffer(largestHead), reader(largestBody) {
        // This returns once the loop has run out of work, so the state is final from here on. The
        // error of a stream that ended too early is dropped there; such a request shows only as
        // still Reading.
        readRequestFrom(bytes, piece, buffer, reader);
    }
};

// The malformed rows are refused at different steps: the folded field before the parser sees it,
// the absolute target after the parser has taken the head, others by the parser itself. All must
// come to the same refusal.
TEST(RequestHead, ReadsOnlyPlainHttpOneHeads) {
    constexpr int kWhole = 0;
    constexpr int kIncomplete = -1;
    constexpr int kTooLong = 431;
    constexpr int kMalformed = 400;
    struct Case {
        const char* name;
        // A std::string, so that the row with a NUL keeps its bytes after it. Made from a plain
        // literal it would stop at the NUL, lose its blank line and come out as incomplete.
        std::string bytes;
        int outcome;
    };
    // 24 bytes before the value, 100 of value and 4 to end it make 128, twice the limit of 64 used
    // below. Its first 64 bytes fill the buffer exactly without a blank line, which is already too
    // large: the reader does not wait for a 65th.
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
        // At once, and as a slow client sends it, a few bytes at a time.
        for (const size_t piece : {SIZE_MAX, size_t{3}}) {
            // Pieces of 3 bytes can split the blank line between two reads, and the outcome must
            // not change with that.
            Read read(c.bytes, 64, 100, piece);
            EXPECT_EQ(outcome(read.reader), c.outcome) << piece;
            if (c.outcome == kMalformed) {
                // An unreadable Content-Length is refused with 400 too, so the status alone would
                // not show which refusal this was.
                EXPECT_STREQ(read.reader.refusal().logLine, "refused a request whose head cannot be read");
            }
        }
    }

    // Sent a line at a time, as a slow client sends it: the head as a whole is held to the largest.
    const std::string dripped =
        "GET /?v=1 HTTP/1.1\r\nX-A: aaaa\r\nX-B: bbbb\r\nX-C: cccc\r\nX-D: dddd\r\nX-E: eeee\r\nX-F: "
        "ffff\r\n\r\n";
    const Read lines(dripped, 64, 100, 11);
    EXPECT_EQ(outcome(lines.reader), kTooLong);
    EXPECT_TRUE(lines.reader.refusal().page);

    // Ended within a request line that the parser would ask more of, in a piece that ends with the head:
    // refused, as when more comes at once.
    for (const size_t piece : {SIZE_MAX, size_t{8}, size_t{21}}) {
        // The head is 16 bytes and the whole string 22. Pieces of 8 end exactly with the head,
        // while 21 brings 5 bytes from after it. The parser is handed just the 16 in each case,
        // and its asking for more counts as unreadable.
        const Read cut("GETPOST / \x12t\r\n\r\nent-Le", 64, 100, piece);
        EXPECT_EQ(outcome(cut.reader), kMalformed) << piece;
    }

    Read read("POST /session/code?x=1 HTTP/1.1\r\nhost: a\r\nX-Padded:\t b c \r\nContent-Length: 2\r\n\r\n{}",
              8192, 100);
    RequestReader& reader = read.reader;
    ASSERT_EQ(outcome(reader), kWhole);
    EXPECT_EQ(reader.request().method_string(), "POST");
    EXPECT_EQ(reader.request().target(), "/session/code?x=1");
    EXPECT_EQ(requestPath(reader.request()), "/session/code");
    EXPECT_EQ(reader.request().version(), 11u);
    // Field names match whatever their case, and the spaces and tabs around a value are not part
    // of it.
    EXPECT_EQ(reader.request()["Host"], "a");
    EXPECT_EQ(reader.request()["x-padded"], "b c");
    EXPECT_EQ(reader.request().body(), "{}");
    EXPECT_FALSE(reader.headOnly());
}

// A body of exactly the limit of 100 is read, and 101 is refused with 413. A Transfer-Encoding
// comes to 411 whether it stands before or after a length.
TEST(RequestHead, OnlyOnePlainLengthFramesABody) {
    struct Case {
        const char* name;
        const char* method;
        // A list of pairs and not a map, since the order of the fields and a repeated name are
        // what some rows test.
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
        // A refused body is not waited for: the head alone decides.
        Read headAlone(head, 8192, 100);
        if (c.refusal != 0) {
            EXPECT_EQ(outcome(headAlone.reader), c.refusal);
            continue;
        }
        // Without a body the request is whole as soon as its head is. With a length of 12 the
        // stream closes while the body is still awaited, so the state stays Reading.
        EXPECT_EQ(outcome(headAlone.reader), c.length == 0 ? 0 : -1);
        // The bytes after the body belong to whatever follows on the connection: they must not end
        // up in this body, also when its length is 0.
        Read whole(head + std::string(c.length, 'b') + "next", 8192, 100);
        EXPECT_EQ(outcome(whole.reader), 0);
        EXPECT_EQ(whole.reader.request().body(), std::string(c.length, 'b'));
    }
}

// The flag is set from the first bytes, before any refusal, so it holds even where the parser
// never gives a method. The space after HEAD counts: HEADS is another method.
TEST(RequestHead, AHeadRequestIsAnsweredWithoutABodyAlsoWhenRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        bool headOnly;
    };
    // 229 bytes in all. Cut to 150 it has no blank line but still passes the limit of 128, so it
    // is refused and not left waiting.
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
        const Read read(c.bytes, 128, 100);
        EXPECT_NE(read.reader.state(), RequestReader::State::Reading);
        EXPECT_EQ(read.reader.headOnly(), c.headOnly);
    }

    // An opening of the page is answered as its GET: with the words for people.
    const Read page(longHead, 128, 100);
    EXPECT_EQ(outcome(page.reader), 431);
    // Only a head that is too large can set this, and only when the target is the root, with or
    // without a query.
    EXPECT_TRUE(page.reader.refusal().page);
}

}  // namespace
