// The core's reading of a request head from any bytes: what it reads is what was sent, and it reads the
// same again from the head written back from its parts.
#include <cstdint>
#include <string>
#include <string_view>

#include "property.h"
#include "request_head.h"

namespace {

// Small, so that heads that are too long are met as often as whole ones.
constexpr size_t kLargestHead = 1024;
constexpr size_t kLargestBody = 4096;

std::string writtenBack(const RequestHead& head) {
    std::string text = head.method + " " + head.target + " " + head.version + "\r\n";
    for (const auto& [name, value] : head.headers) text += name + ": " + value + "\r\n";
    return text + "\r\n";
}

bool isPlain(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

void checkFraming(const RequestHead& head) {
    const BodyFraming framing = bodyFraming(head, kLargestBody);
    require(framing.refusal == 0 || framing.length == 0, "a refused body has no length to read");
    require(framing.length <= kLargestBody, "no body beyond the largest is read");
    if (framing.refusal != 0 || framing.length == 0) return;
    const auto length = head.headers.find("Content-Length");
    require(head.headers.count("Content-Length") == 1 && !head.headers.contains("Transfer-Encoding") &&
                !length->second.empty() &&
                length->second.find_first_not_of("0123456789") == std::string::npos &&
                std::stoull(length->second) == framing.length,
            "a body is read only by its one plain length, in digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t blankLine = bytes.substr(0, kLargestHead).find("\r\n\r\n");
    RequestHead head;
    switch (readRequestHead(bytes, kLargestHead, &head)) {
        case HeadReading::Incomplete:
            require(blankLine == std::string_view::npos && size < kLargestHead,
                    "incomplete only without its end");
            return 0;
        case HeadReading::TooLong:
            require(blankLine == std::string_view::npos && size >= kLargestHead,
                    "too long only past the largest");
            return 0;
        case HeadReading::Malformed:
            require(blankLine != std::string_view::npos, "malformed only once it has ended");
            return 0;
        case HeadReading::Whole:
            break;
    }
    require(head.size == blankLine + 4, "a head ends at its first blank line");
    require(head.target.starts_with('/') && head.target.starts_with(head.path), "the path begins the target");
    require(isPlain(head.method) && isPlain(head.target), "the request line holds no line end");
    for (const auto& [name, value] : head.headers) {
        require(!name.empty() && isPlain(name) && isPlain(value), "a field holds no line end");
        require(value.empty() || (value.front() != ' ' && value.back() != ' '),
                "a value is read without its padding");
    }
    RequestHead again;
    const std::string text = writtenBack(head);
    require(readRequestHead(text, text.size() + 1, &again) == HeadReading::Whole &&
                again.method == head.method && again.target == head.target && again.path == head.path &&
                again.version == head.version && again.headers == head.headers && again.size == text.size(),
            "a head written back from its parts reads the same");
    checkFraming(head);
    return 0;
}
