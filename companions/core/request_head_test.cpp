#include "request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(RequestHead, ReadsOnlyPlainHttpOneHeads) {
    struct Case {
        const char* name;
        std::string bytes;
        HeadReading reading;
    };
    const std::string longField = "GET / HTTP/1.1\r\nX-Long: " + std::string(100, 'a') + "\r\n\r\n";
    const Case cases[] = {
        {"a browser's", "GET /?v=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nCookie: a=b\r\n\r\n", HeadReading::Whole},
        {"with its body after it", "POST /a HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody", HeadReading::Whole},
        {"not ended yet", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", HeadReading::Incomplete},
        {"nothing yet", "", HeadReading::Incomplete},
        {"not ended within the largest", longField.substr(0, 64), HeadReading::TooLong},
        {"ended past the largest", longField, HeadReading::TooLong},
        {"blank", "\r\n\r\n", HeadReading::Malformed},
        {"a lone line feed", "GET / HTTP/1.1\nHost: a\r\n\r\n", HeadReading::Malformed},
        {"a lone carriage return", "GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n", HeadReading::Malformed},
        {"a folded field", "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", HeadReading::Malformed},
        {"a space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadReading::Malformed},
        {"a field without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HeadReading::Malformed},
        {"a NUL in a value", "GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s, HeadReading::Malformed},
        {"HTTP/2", "GET / HTTP/2\r\n\r\n", HeadReading::Malformed},
        {"an absolute target", "GET http://127.0.0.1:1/ HTTP/1.1\r\n\r\n", HeadReading::Malformed},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", HeadReading::Malformed},
        {"a method that is not a token", "G(T / HTTP/1.1\r\n\r\n", HeadReading::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestHead head;
        EXPECT_EQ(readRequestHead(c.bytes, 64, &head), c.reading);
    }

    RequestHead head;
    const std::string request = "POST /session/code?x=1 HTTP/1.1\r\nhost: a\r\nX-Padded:\t b c \r\n\r\n{}";
    ASSERT_EQ(readRequestHead(request, 8192, &head), HeadReading::Whole);
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/session/code?x=1");
    EXPECT_EQ(head.path, "/session/code");
    EXPECT_EQ(head.version, "HTTP/1.1");
    EXPECT_EQ(head.headers.find("Host")->second, "a");
    EXPECT_EQ(head.headers.find("x-padded")->second, "b c");
    EXPECT_EQ(head.size, request.size() - 2);
}

TEST(RequestHead, OnlyOnePlainLengthFramesABody) {
    struct Case {
        const char* name;
        const char* method;
        httplib::Headers fields;
        BodyFraming framing;
    };
    const Case cases[] = {
        {"a GET without a body", "GET", {}, {}},
        {"a length", "POST", {{"Content-Length", "12"}}, {.length = 12}},
        {"the largest", "POST", {{"Content-Length", "100"}}, {.length = 100}},
        {"a POST without a length", "POST", {}, {.refusal = 411}},
        {"a chunked body", "POST", {{"Transfer-Encoding", "chunked"}}, {.refusal = 411}},
        {"waiting for 100 Continue",
         "POST",
         {{"Content-Length", "2"}, {"Expect", "100-continue"}},
         {.refusal = 417}},
        {"two lengths", "POST", {{"Content-Length", "2"}, {"content-length", "2"}}, {.refusal = 400}},
        {"a signed length", "POST", {{"Content-Length", "+2"}}, {.refusal = 400}},
        {"a list of lengths", "POST", {{"Content-Length", "2, 2"}}, {.refusal = 400}},
        {"an empty length", "POST", {{"Content-Length", ""}}, {.refusal = 400}},
        {"past the largest", "POST", {{"Content-Length", "101"}}, {.refusal = 413}},
        {"past any number", "POST", {{"Content-Length", std::string(40, '9')}}, {.refusal = 413}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestHead head;
        head.method = c.method;
        head.headers = c.fields;
        const BodyFraming framing = bodyFraming(head, 100);
        EXPECT_EQ(framing.refusal, c.framing.refusal);
        EXPECT_EQ(framing.length, c.framing.length);
    }
}

}  // namespace
