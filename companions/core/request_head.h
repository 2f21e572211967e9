#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <string_view>

// A request as the routes see it, and the answer they fill: Beast's own messages.
using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// What the core's server reads of a request at most. Browsers send every cookie of 127.0.0.1 whatever its
// port, so a head may carry tens of kilobytes of other programs' cookies; a longer one is answered 431. No
// route takes a larger body; a request that declares one is refused unread.
inline constexpr size_t kLargestRequestHead = size_t{64} * 1024;
inline constexpr size_t kLargestRequestBody = size_t{64} * 1024;

// The target without its query.
std::string_view requestPath(const Request& request);

// Why a request is refused before any route runs: the answer's status, its stable key and its words,
// and the line the log gets.
struct Refusal {
    int status = 0;
    const char* reason = "";
    const char* logLine = "";
    const char* error = "";
    // A head too large that opens the page itself: answered with words for people instead of JSON.
    bool page = false;
};

// One request read from the bytes of a connection as they arrive. Beast's parser reads it, within the
// largest head and the largest body. What the parser takes and the core does not (a folded field line, a
// target that is not a path, a version other than 1.0 and 1.1) is refused once the head is whole; and so
// is every body that is not framed by a single plain Content-Length, before any of it is read.
class RequestReader {
  public:
    enum class State { Reading, Whole, Refused };

    RequestReader(size_t largestHead, size_t largestBody);
    // Reads from the front of what has arrived and not been taken yet; returns how much it took. What it
    // leaves is offered again with the bytes that come after it.
    size_t take(std::string_view arrived);
    State state() const { return state_; }
    // Once Refused.
    const Refusal& refusal() const { return refusal_; }
    // A HEAD request, answered without a body (its refusals too).
    bool headOnly() const { return headOnly_; }
    // Once Whole. Its body may hold a passphrase: whoever is done with it wipes it.
    Request& request() { return parser_.get(); }

  private:
    void refuse(const Refusal& refusal);
    void screenHead();

    boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
    size_t largestHead_;
    // The bytes of the head that the parser has taken so far.
    size_t headTaken_ = 0;
    // The bytes left over from the last offer, already searched for the end of the head.
    size_t searched_ = 0;
    State state_ = State::Reading;
    Refusal refusal_;
    // Told by the request's first bytes, since a refusal may come before the parser has read its method:
    // a HEAD, answered as a GET and without a body, and an opening of the page.
    bool headOnly_ = false;
    bool opensPage_ = false;
};
