#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "common/secret_bytes.h"

// A request as the routes see it, and the answer they fill: Beast's own messages.
using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// What the core's server reads of a request at most. Browsers send every cookie of 127.0.0.1 whatever its
// port, so a head may carry tens of kilobytes of other programs' cookies; a longer one is answered 431. No
// route takes a larger body; a request that declares one is refused unread.
inline constexpr size_t kLargestRequestHead = size_t{64} * 1024;
inline constexpr size_t kLargestRequestBody = size_t{64} * 1024;

// What a connection has sent and the reader has not taken yet. A head is read whole into it before the
// parser takes any of it, so its largest size is the largest head.
using RequestBuffer = boost::asio::basic_streambuf<WipingAllocator<char>>;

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

// One request read from a stream with Beast's parser, within the largest body and, as the buffer it is
// read through holds no more, the largest head. The head is read until its blank line before the parser
// takes it, at once: Beast's parser limits only the part of a head that it has not taken yet, and, asked
// for more in the middle of a line, looks for the blank line only past where it stopped. What the parser
// takes and the core does not (a folded field line, a target that is not a path, a version other than
// 1.0 and 1.1) is refused once the head is whole; and so is every body that is not framed by a single
// plain Content-Length, before any of it is read. Then Beast reads the body.
class RequestReader {
  public:
    enum class State { Reading, Whole, Refused };

    explicit RequestReader(size_t largestBody);
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Reads the request from stream through buffer, then calls done(error): with no error once the
    // request is Whole or Refused, and otherwise with why it never became whole (end_of_stream when the
    // stream ended before anything arrived, partial_message when it ended within the request). The
    // reader, the stream and the buffer must outlast the read.
    template <typename Stream, typename Done>
    void read(Stream& stream, RequestBuffer& buffer, Done done);

    State state() const { return state_; }
    // Once Refused.
    const Refusal& refusal() const { return refusal_; }
    // A HEAD request, answered without a body (its refusals too).
    bool headOnly() const { return headOnly_; }
    // Once Whole. Its body may hold a passphrase: whoever is done with it wipes it.
    Request& request() { return parser_.get(); }

  private:
    // Takes what the read of the head came to: the head's headSize bytes at the front of buffer, or the
    // read's error. Whether the body is to be read next; when not, error is why the request never
    // became whole, or none.
    bool takeHead(RequestBuffer& buffer, boost::beast::error_code& error, size_t headSize);
    void screenHead();
    void refuseTooLarge();
    void refuse(const Refusal& refusal);

    boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
    State state_ = State::Reading;
    Refusal refusal_;
    // Told by the request's first bytes, since a refusal may come before the parser has read its method:
    // a HEAD, answered as a GET and without a body, and an opening of the page.
    bool headOnly_ = false;
    bool opensPage_ = false;
};

template <typename Stream, typename Done>
void RequestReader::read(Stream& stream, RequestBuffer& buffer, Done done) {
    parser_.header_limit(static_cast<std::uint32_t>(buffer.max_size()));
    boost::asio::async_read_until(
        stream, buffer, "\r\n\r\n",
        [this, &stream, &buffer, done = std::move(done)](boost::beast::error_code error,
                                                         size_t headSize) mutable {
            if (!takeHead(buffer, error, headSize)) {
                done(error);
                return;
            }
            boost::beast::http::async_read(
                stream, buffer, parser_,
                [this, done = std::move(done)](boost::beast::error_code read, size_t) mutable {
                    if (!read) state_ = State::Whole;
                    done(read);
                });
        });
}
