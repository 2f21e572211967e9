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
// the parser would join it. The parser takes a field only with the line after it begun, so a field and
// what folds into it come in one piece.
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

RequestReader::RequestReader(size_t largestHead, size_t largestBody) : largestHead_(largestHead) {
    parser_.header_limit(static_cast<std::uint32_t>(largestHead));
    parser_.body_limit(largestBody);
}

size_t RequestReader::take(std::string_view arrived) {
    if (state_ != State::Reading) return 0;
    // Nothing taken yet: what arrived begins with the request line. HEAD is answered as GET.
    if (headTaken_ == 0) {
        headOnly_ = arrived.starts_with("HEAD ");
        const std::string_view method = headOnly_ ? "HEAD " : "GET ";
        opensPage_ = begins(arrived, method, "/ ") || begins(arrived, method, "/?");
    }
    const bool inHead = !parser_.is_header_done();
    // The parser takes the head line by line and limits only what it has not taken yet: the head as a
    // whole must end within the largest.
    const std::string_view offered = inHead ? arrived.substr(0, largestHead_ - headTaken_) : arrived;
    boost::beast::error_code error;
    // Not eager: the parser stops once the head is whole, so that the head is screened before any body.
    const size_t used = parser_.put(boost::asio::buffer(offered.data(), offered.size()), error);
    if (inHead) {
        headTaken_ += used;
        // The parser looks for the end of the head only past where it last asked for more, and a line it
        // could not read yet may have made it ask with the end already there: it would wait in vain.
        const std::string_view rest = offered.substr(used);
        const bool endsUnread =
            error == http::error::need_more &&
            rest.find("\r\n\r\n", searched_ > 3 ? searched_ - 3 : 0) != std::string_view::npos;
        searched_ = rest.size();
        if (endsUnread || foldsALine(arrived.substr(0, used))) {
            refuse(kUnreadableHead);
            return used;
        }
    }
    const bool headTooLarge =
        inHead && !parser_.is_header_done() && headTaken_ + arrived.size() - used >= largestHead_;
    if (error == http::error::header_limit || ((!error || error == http::error::need_more) && headTooLarge)) {
        // Most often a browser with many cookies of other programs on 127.0.0.1. The page says so when its
        // requests are refused; an opening of the page itself gets the words instead of the page.
        Refusal refusal = kHeadTooLarge;
        refusal.page = opensPage_;
        refuse(refusal);
        return used;
    }
    if (error == http::error::need_more) return used;
    if (error == http::error::body_limit) {
        refuse(kBodyTooLarge);
    } else if (error == http::error::bad_transfer_encoding ||
               (error == http::error::bad_content_length &&
                parser_.get().count(http::field::transfer_encoding) > 0)) {
        refuse(kNoPlainLength);
    } else if (error == http::error::bad_content_length) {
        refuse(kUnreadableLength);
    } else if (error) {
        refuse(kUnreadableHead);
    } else if (inHead && parser_.is_header_done()) {
        screenHead();
    }
    if (state_ == State::Reading && parser_.is_done()) state_ = State::Whole;
    return used;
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

void RequestReader::refuse(const Refusal& refusal) {
    state_ = State::Refused;
    refusal_ = refusal;
}
