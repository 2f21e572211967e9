// The core's framing decision on any bytes: how a request is read or refused before any route runs. It
// does not depend on how the bytes arrive; what it takes whole is a plain HTTP/1.x
// request framed by one plain length at most, which reads the same again when written back from its parts;
// and each refusal has its cause in the bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "property.h"
#include "request_from_bytes.h"
#include "request_head.h"

namespace {

// Small, so that heads that are too long are met as often as whole ones.
constexpr size_t kLargestHead = 1024;
constexpr size_t kLargestBody = 4096;

// A request read as the server reads it, from bytes that arrive in pieces of at most piece bytes.
struct Read {
    RequestBuffer buffer;
    RequestReader reader{kLargestBody};

    Read(std::string_view bytes, size_t piece, size_t largestHead = kLargestHead) : buffer(largestHead) {
        readRequestFrom(bytes, piece, buffer, reader);
    }
};

std::string writtenBack(const Request& request) {
    std::string text = std::string(request.method_string()) + " " + std::string(request.target()) +
                       (request.version() == 10 ? " HTTP/1.0" : " HTTP/1.1") + "\r\n";
    for (const auto& field : request)
        text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    return text + "\r\n" + request.body();
}

bool isPlain(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void checkWhole(const Request& request, std::string_view bytes) {
    const size_t blankLine = bytes.find("\r\n\r\n");
    require(blankLine != std::string_view::npos && blankLine + 4 <= kLargestHead,
            "a whole head ends within the largest");
    require(bytes.substr(blankLine + 4, request.body().size()) == request.body(),
            "a head ends at its first blank line and its body after it");
    require(request.target().starts_with('/') && isPlain(request.target()), "the target is a path");
    require(request.version() == 10 || request.version() == 11, "only HTTP/1.0 and 1.1 are read");
    require(request.count("Transfer-Encoding") == 0 && request.count("Expect") == 0,
            "no chunked body and no expectation is waited for");
    const std::string_view length = request["Content-Length"];
    require(request.count("Content-Length") <= 1 &&
                length.find_first_not_of("0123456789") == std::string_view::npos,
            "a body is read only by its one plain length, in digits");
    require(request.count("Content-Length") == 1 ? std::stoull(std::string(length)) == request.body().size()
                                                 : request.body().empty(),
            "the body is as long as its length says");
    require(request.body().size() <= kLargestBody, "no body beyond the largest is read");
    const std::string_view method = request.method_string();
    require(
        request.count("Content-Length") == 1 || (method != "POST" && method != "PUT" && method != "PATCH"),
        "a method that sends a body says its length");
    for (const auto& field : request) {
        require(!field.name_string().empty() && isPlain(field.name_string()) && isPlain(field.value()),
                "a field holds no line end");
        const std::string_view value = field.value();
        require(value.empty() || (value.front() != ' ' && value.back() != ' '),
                "a value is read without its padding");
    }
    const std::string text = writtenBack(request);
    Read again(text, text.size(), text.size() + 1);
    require(
        again.reader.state() == RequestReader::State::Whole && writtenBack(again.reader.request()) == text,
        "a request written back from its parts reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says how the rest arrives.
    const size_t piece = 1 + data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Read whole(bytes, bytes.size() + 1);
    RequestReader& atOnce = whole.reader;
    Read pieces(bytes, piece);
    const RequestReader& inPieces = pieces.reader;
    const size_t blankLine = bytes.substr(0, kLargestHead).find("\r\n\r\n");
    require(atOnce.state() == inPieces.state() && (atOnce.state() != RequestReader::State::Refused ||
                                                   atOnce.refusal().status == inPieces.refusal().status),
            "the decision on a request does not depend on how its bytes arrive");
    switch (atOnce.state()) {
        case RequestReader::State::Reading:
            require(blankLine == std::string_view::npos ? bytes.size() < kLargestHead
                                                        : atOnce.request().body().size() < kLargestBody,
                    "only a request that has not ended is still read");
            return 0;
        case RequestReader::State::Whole:
            checkWhole(atOnce.request(), bytes);
            return 0;
        case RequestReader::State::Refused:
            break;
    }
    const int status = atOnce.refusal().status;
    require(status == 400 || status == 411 || status == 413 || status == 417 || status == 431,
            "a request is refused only for its framing or its form");
    require(status != 431 || blankLine == std::string_view::npos,
            "too large only when no head ends within the largest");
    return 0;
}
