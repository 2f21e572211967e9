#include "request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool isTokenCharacter(char c) {
    static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || kMarks.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// Visible characters, spaces and tabs; no control character, so nothing ends a line early downstream.
bool isFieldValue(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

// An origin-form target: a path and perhaps a query, of visible ASCII only.
bool isTarget(std::string_view text) {
    return text.starts_with('/') && std::all_of(text.begin(), text.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte > 0x20 && byte < 0x7f;
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool readRequestLine(std::string_view line, RequestHead* head) {
    const size_t firstSpace = line.find(' ');
    const size_t secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = line.substr(secondSpace + 1);
    if (!isToken(method) || !isTarget(target) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return false;
    head->method = method;
    head->target = target;
    head->path = target.substr(0, target.find('?'));
    head->version = version;
    return true;
}

bool readField(std::string_view line, RequestHead* head) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    // A name is a token right up to its colon: a space there, or a line that folds the one before, is
    // read differently by different readers.
    if (!isToken(name) || !isFieldValue(value)) return false;
    head->headers.emplace(name, value);
    return true;
}

bool needsBody(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

HeadReading readRequestHead(std::string_view bytes, size_t largestHead, RequestHead* head) {
    const std::string_view window = bytes.substr(0, largestHead);
    const size_t blankLine = window.find("\r\n\r\n");
    if (blankLine == std::string_view::npos)
        return bytes.size() >= largestHead ? HeadReading::TooLong : HeadReading::Incomplete;

    RequestHead read;
    std::string_view lines = window.substr(0, blankLine + kLineEnd.size());
    bool first = true;
    while (!lines.empty()) {
        const size_t end = lines.find(kLineEnd);
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end + kLineEnd.size());
        // A lone CR or LF would end the line for some readers and not for others.
        if (line.find_first_of("\r\n") != std::string_view::npos) return HeadReading::Malformed;
        if (!(first ? readRequestLine(line, &read) : readField(line, &read))) return HeadReading::Malformed;
        first = false;
    }
    read.size = blankLine + 2 * kLineEnd.size();
    *head = std::move(read);
    return HeadReading::Whole;
}

BodyFraming bodyFraming(const RequestHead& head, size_t largestBody) {
    if (head.headers.contains("Transfer-Encoding")) return {.refusal = 411};
    // The body is only ever read once the whole request is here: a client that waits to be told to send
    // it would wait in vain.
    if (head.headers.contains("Expect")) return {.refusal = 417};
    const auto [first, last] = head.headers.equal_range("Content-Length");
    const auto lengths = std::distance(first, last);
    if (lengths == 0) return {.refusal = needsBody(head.method) ? 411 : 0};
    if (lengths > 1) return {.refusal = 400};
    const std::string& text = first->second;
    size_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error == std::errc::result_out_of_range) return {.refusal = 413};
    // Digits only: from_chars would take no sign, but says nothing of what follows the number.
    if (error != std::errc() || end != text.data() + text.size()) return {.refusal = 400};
    if (length > largestBody) return {.refusal = 413};
    return {.length = length};
}
