#include "request_head.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace {

namespace http = boost::beast::http;

constexpr Refusal kUnreadableHead{.status = 400,
                                  .reason = "invalid",
                                  .logLine = "refused a request whose head cannot be read",
                                  .error = "the request head cannot be read"};
constexpr Refusal kHeadTooLarge{.status = 431,
                                .reason = "head-too-large",
                                .logLine = "refused a request whose head is larger than 64 KiB",
                                .error = "the request head is larger than 64 KiB"};
// The refusal's words name the largest head.
static_assert(kLargestRequestHead == size_t{64} * 1024);
constexpr Refusal kNoPlainLength{.status = 411,
                                 .reason = "invalid",
                                 .logLine = "refused a request without a plain length",
                                 .error = "a request body needs a Content-Length"};
constexpr Refusal kBodyTooLarge{.status = 413,
                                .reason = "too-large",
                                .logLine = "refused a request body that is too large",
                                .error = "the request body is too large"};
constexpr Refusal kWaitsToSend{.status = 417,
                               .reason = "invalid",
                               .logLine = "refused a request that waits to send its body",
                               .error = "send the body with the request, without Expect"};
constexpr Refusal kUnreadableLength{.status = 400,
                                    .reason = "invalid",
                                    .logLine = "refused a request whose length cannot be read",
                                    .error = "the request needs one plain Content-Length"};

// A line that begins with a space or a tab continues the one before for some readers and not for others;
// the parser would join it.
bool foldsALine(std::string_view head) {
    for (size_t end = head.find("\r\n"); end != std::string_view::npos; end = head.find("\r\n", end + 2)) {
        if (end + 2 < head.size() && (head[end + 2] == ' ' || head[end + 2] == '\t')) return true;
    }
    return false;
}

// An origin-form target: a path and perhaps a query, of visible ASCII only.
bool isPathTarget(std::string_view target) {
    return target.starts_with('/') && std::all_of(target.begin(), target.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte > 0x20 && byte < 0x7f;
           });
}

// Whether a request's bytes begin with method and a target that begins with target.
bool begins(std::string_view request, std::string_view method, std::string_view target) {
    return request.starts_with(method) && request.substr(method.size()).starts_with(target);
}

bool needsBody(http::verb method) {
    return method == http::verb::post || method == http::verb::put || method == http::verb::patch;
}

}  // namespace

std::string_view requestPath(const Request& request) {
    const std::string_view target = request.target();
    return target.substr(0, target.find('?'));
}

RequestReader::RequestReader(size_t largestBody) {
    parser_.body_limit(largestBody);
}

bool RequestReader::takeHead(RequestBuffer& buffer, boost::beast::error_code& error, size_t headSize) {
    const bool full = error == boost::asio::error::not_found;
    if (error && !full) {
        // Told apart as Beast's own reading of the body does: nothing of the request, or a part of it.
        if (error == boost::asio::error::eof)
            error = buffer.size() == 0 ? http::error::end_of_stream : http::error::partial_message;
        return false;
    }
    error = {};
    const std::string_view arrived(static_cast<const char*>(buffer.data().data()), buffer.size());
    // HEAD is answered as GET.
    headOnly_ = arrived.starts_with("HEAD ");
    const std::string_view method = headOnly_ ? "HEAD " : "GET ";
    opensPage_ = begins(arrived, method, "/ ") || begins(arrived, method, "/?");
    if (full) {
        refuseTooLarge();
        return false;
    }
    const std::string_view head = arrived.substr(0, headSize);
    if (foldsALine(head)) {
        refuse(kUnreadableHead);
        return false;
    }
    // Not eager: the parser stops once the head is whole, so that the head is screened before any body.
    boost::beast::error_code parsed;
    parser_.put(boost::asio::buffer(head.data(), head.size()), parsed);
    buffer.consume(headSize);
    if (parsed == http::error::header_limit) {
        refuseTooLarge();
    } else if (parsed == http::error::body_limit) {
        refuse(kBodyTooLarge);
    } else if (parsed == http::error::bad_transfer_encoding ||
               (parsed == http::error::bad_content_length &&
                parser_.get().count(http::field::transfer_encoding) > 0)) {
        refuse(kNoPlainLength);
    } else if (parsed == http::error::bad_content_length) {
        refuse(kUnreadableLength);
    } else if (parsed) {
        // Also when it asks for more: the whole head is there, so it cannot read its request line.
        refuse(kUnreadableHead);
    } else {
        screenHead();
    }
    if (state_ == State::Reading && parser_.is_done()) state_ = State::Whole;
    return state_ == State::Reading;
}

void RequestReader::screenHead() {
    const Request& request = parser_.get();
    if (!isPathTarget(request.target()) || (request.version() != 10 && request.version() != 11)) {
        refuse(kUnreadableHead);
        return;
    }
    if (request.count(http::field::transfer_encoding) > 0) {
        refuse(kNoPlainLength);
        return;
    }
    // The body is only ever read once the whole request is here: a client that waits to be told to send
    // it would wait in vain.
    if (request.count(http::field::expect) > 0) {
        refuse(kWaitsToSend);
        return;
    }
    const size_t lengths = request.count(http::field::content_length);
    if (lengths == 0) {
        if (needsBody(request.method())) refuse(kNoPlainLength);
        return;
    }
    // The parser takes a list of equal lengths too; only digits are taken here.
    const std::string_view length = request[http::field::content_length];
    if (lengths > 1 || length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos)
        refuse(kUnreadableLength);
}

void RequestReader::refuseTooLarge() {
    // Most often a browser with many cookies of other programs on 127.0.0.1. The page says so when its
    // requests are refused; an opening of the page itself gets the words instead of the page.
    Refusal refusal = kHeadTooLarge;
    refusal.page = opensPage_;
    refuse(refusal);
}

void RequestReader::refuse(const Refusal& refusal) {
    state_ = State::Refused;
    refusal_ = refusal;
}
