#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

// A request's line and header fields, read from bytes alone so that any bytes can be tried on it.
struct RequestHead {
    std::string method;
    // As sent, and without its query.
    std::string target;
    std::string path;
    std::string version;
    // Names compare in any case.
    httplib::Headers headers;
    // The bytes of the head, its blank line included.
    size_t size = 0;
};

enum class HeadReading {
    // No blank line yet, and still room for one.
    Incomplete,
    Whole,
    // No blank line within the largest head taken.
    TooLong,
    // A blank line ends it, but what went before is not an HTTP/1.x request head.
    Malformed,
};

// Reads the head at the start of bytes; head is filled only when it is Whole, and then says how long
// it was. Lines end in CR LF; field lines that continue the one before are not taken.
HeadReading readRequestHead(std::string_view bytes, size_t largestHead, RequestHead* head);

// How a whole head frames the body that follows it: a length to read, or the status that refuses the
// request unread.
struct BodyFraming {
    size_t length = 0;
    int refusal = 0;
};

// Only a single plain Content-Length frames a body: a chunked body, an expectation of "100 Continue",
// two lengths, an unreadable one, one over largestBody, and none on a method that needs a body are
// each refused.
BodyFraming bodyFraming(const RequestHead& head, size_t largestBody);
