// Pelmora Core's answers to one request of any bytes, from memory: the core's server reads them and answers
// them as it does a connection's (its request reader, the core's screening and its routes, Beast's writer).
#include <sodium.h>

#include <QByteArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core_log.h"
#include "core_server.h"
#include "instance_settings.h"
#include "property.h"
#include "request_from_bytes.h"
#include "request_head.h"
#include "service.h"

namespace {

constexpr long kPort = 49152;

// Fixed, so that an input gives the same result when run again and a saved input can carry the
// key's digits. Each byte is cut to eight bits: i = 0 gives 11, i = 1 gives 48, and i = 7 gives
// 270, kept as 14.
SessionKey fixedKey() {
    SessionKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
    return key;
}

// The lambda takes unsigned char because std::tolower is undefined for a negative char, and the
// text may hold any bytes.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An answer as the core wrote it; header names in lower case.
struct Written {
    int status = 0;
    // A multimap keeps repeated headers apart, so that count can show a header written twice; a
    // plain map would hide it.
    std::multimap<std::string, std::string> headers;
    std::string body;

    size_t count(const std::string& name) const { return headers.count(name); }
    std::string value(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

Written readWritten(std::string_view text) {
    Written written;
    const size_t headEnd = text.find("\r\n\r\n");
    require(text.starts_with("HTTP/1.1 ") && headEnd != std::string_view::npos, "every answer has a head");
    written.status = std::atoi(std::string(text.substr(9, 3)).c_str());
    // Steps past the status line. With no headers this lands beyond headEnd and the loop does not
    // run; otherwise the last header's line ends at headEnd itself, which puts the next start past
    // it too.
    size_t line = text.find("\r\n") + 2;
    while (line < headEnd) {
        const size_t end = text.find("\r\n", line);
        const std::string_view field = text.substr(line, end - line);
        const size_t colon = field.find(": ");
        require(colon != std::string_view::npos, "every header line is a name and a value");
        written.headers.emplace(lowerCase(std::string(field.substr(0, colon))), field.substr(colon + 2));
        line = end + 2;
    }
    written.body = text.substr(headEnd + 4);
    return written;
}

// A status line without its reason: a status that the core does not know it answers.
bool reasonless(std::string_view text) {
    // In "HTTP/1.1 299 \r\n" the code fills offsets 9 to 11, so " \r" at 12 means nothing follows
    // it; "HTTP/1.1 200 OK" has " O" there. The text must have passed readWritten, which makes it
    // long enough.
    return text.substr(12, 2) == " \r";
}

size_t count(const Request& head, const char* name) {
    return head.count(name);
}

// 127.0.0.1, localhost or one name below localhost (each opening of the page has one of its own), with the
// core's port.
bool isOwnName(std::string_view hostAndPort) {
    const std::string port = ":" + std::to_string(kPort);
    if (!hostAndPort.ends_with(port)) return false;
    const std::string_view name = hostAndPort.substr(0, hostAndPort.size() - port.size());
    if (name == "127.0.0.1" || name == "localhost") return true;
    const std::string_view label = name.substr(0, name.find('.'));
    return name == std::string(label) + ".localhost" && !label.empty() && label.size() <= 63 &&
           !label.starts_with('-') && !label.ends_with('-') &&
           label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

// What holds for every answer of the core to request, which reader read, whatever the request.
void checkAnswer(std::string_view request, RequestReader& reader, const std::string& text,
                 const std::string& keyDigits) {
    // Whatever follows, also when it cannot be read.
    const bool headOnly = request.starts_with("HEAD ");
    if (text.empty()) {
        require(reader.state() == RequestReader::State::Reading,
                "every request that arrived whole is answered");
        return;
    }
    const Written written = readWritten(text);
    const bool read = reader.state() == RequestReader::State::Whole;
    const Request& head = reader.request();
    // In either case, or as the request wrote it.
    const std::string sentKey = read ? std::string(head["X-Pelmora-Session"]) : std::string();
    std::string upperDigits = keyDigits;
    std::transform(upperDigits.begin(), upperDigits.end(), upperDigits.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    require(text.find(keyDigits) == std::string::npos && text.find(upperDigits) == std::string::npos &&
                (lowerCase(sentKey) != keyDigits || text.find(sentKey) == std::string::npos),
            "no answer holds the session key");
    require(written.count("content-security-policy") == 1 &&
                written.value("x-content-type-options") == "nosniff" &&
                written.value("cache-control") == "no-store" &&
                written.value("referrer-policy") == "no-referrer" &&
                written.value("cross-origin-resource-policy") == "same-origin",
            "every answer carries the security headers");
    require(written.status >= 200 && written.status <= 599 && !reasonless(text), "every answer has a status");
    require(written.count("set-cookie") == 0 && written.body.find("\"session\"") == std::string::npos,
            "no session opens without a code, and none is a cookie");
    require(written.count("content-range") == 0, "every answer is whole");
    require(written.count("content-length") == 1, "every answer says its length");
    require(!headOnly || written.body.empty(), "no answer to HEAD has a body, whatever it refuses");
    require(headOnly || written.value("content-length") == std::to_string(written.body.size()),
            "the length is the body's");
    if (written.value("content-type") == "application/json" && !headOnly) {
        require(QJsonDocument::fromJson(QByteArray::fromStdString(written.body)).isObject(),
                "a JSON answer is one object");
    }

    if (written.status < 200 || written.status > 299) return;
    require(read, "only a request with a head is answered");
    require(count(head, "Host") == 1 && isOwnName(head["Host"]), "only the core's own host name is answered");
    require(
        count(head, "Origin") == 0 || (count(head, "Origin") == 1 && head["Origin"].starts_with("http://") &&
                                       isOwnName(head["Origin"].substr(7))),
        "no other origin is answered");
    const std::string_view path = requestPath(head);
    if (count(head, "Sec-Fetch-Site") > 0) {
        const std::string_view site = head["Sec-Fetch-Site"];
        require((count(head, "Sec-Fetch-Site") == 1 && (site == "same-origin" || site == "none")) ||
                    path == "/health" || (path == "/" && head["Sec-Fetch-Mode"] == "navigate"),
                "what a browser marks as another site's is answered only at /health or as an opening of the "
                "page");
    }
    if (path.starts_with("/instance/")) {
        require(count(head, "X-Pelmora-Session") == 1 && lowerCase(sentKey) == keyDigits,
                "the instance's routes answer only with the session key");
    }
}

// The core as it starts with this key, no credential and no settings file, logging to a scratch file.
// A log of the run's own: the core writes its lines only to a regular file.
std::string scratchLog() {
    std::string folder = "/tmp/pelmora-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in the string itself, so folder holds the real name from
    // here on.
    require(::mkdtemp(folder.data()) != nullptr, "a scratch folder can be made");
    return folder + "/core.log";
}

// Members are built in the order written, which the initialisers rely on: the path before the log,
// the log before the server, and the key, reason and settings before the service that takes them.
struct Core {
    std::string logPath = scratchLog();
    SessionKey key = fixedKey();
    std::string keyDigits;
    CoreLog log{logPath};
    CoreServer server{log};
    std::string reason;
    SettingsStore settings{"/nonexistent/pelmora-fuzz", &reason};
    CoreService service{
        CoreSetup{.port = kPort, .dataFolder = "/nonexistent/pelmora-fuzz", .logPath = logPath}, key, log,
        std::nullopt, settings};

    Core() {
        require(sodium_init() >= 0, "libsodium starts");
        keyDigits = PLToHex(key);
        service.install(server);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Core core;
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    RequestBuffer buffer(kLargestRequestHead);
    RequestReader reader(kLargestRequestBody);
    readRequestFrom(request, request.size() + 1, buffer, reader);
    checkAnswer(request, reader, core.server.answer(reader), core.keyDigits);
    return 0;
}
