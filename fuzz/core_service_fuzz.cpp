// Pelmora Core's answers to one request of any bytes, from memory: the core's server reads it as it
// reads a connection's (the library's parser, then the core's screening and its routes).
#include <httplib.h>
#include <sodium.h>

#include <QByteArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core_log.h"
#include "core_server.h"
#include "instance_settings.h"
#include "property.h"
#include "service.h"

namespace {

constexpr long kPort = 49152;

// A request in memory; the answer is kept.
class MemoryStream final : public httplib::Stream {
  public:
    explicit MemoryStream(std::string_view request) : request_(request) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* data, size_t size) override {
        const size_t taken = std::min(size, request_.size());
        std::memcpy(data, request_.data(), taken);
        request_.remove_prefix(taken);
        return static_cast<ssize_t>(taken);
    }
    ssize_t write(const char* data, size_t size) override {
        answer_.append(data, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 50000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = static_cast<int>(kPort);
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    const std::string& answer() const { return answer_; }

  private:
    std::string_view request_;
    std::string answer_;
};

SessionKey fixedKey() {
    SessionKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
    return key;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool hasOne(const httplib::Request& request, const char* name, const std::string& value) {
    return request.get_header_value_count(name) == 1 && request.get_header_value(name) == value;
}

// What holds for every answer of the core, whatever the request.
void checkAnswer(const httplib::Request& request, const httplib::Response& response, const std::string& written,
                 const std::string& keyDigits) {
    const std::string port = ":" + std::to_string(kPort);
    // In either case, or as the request wrote it.
    const std::string sent = request.get_header_value("X-Pelmora-Session");
    std::string upperDigits = keyDigits;
    std::transform(upperDigits.begin(), upperDigits.end(), upperDigits.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    require(written.find(keyDigits) == std::string::npos && written.find(upperDigits) == std::string::npos &&
                (lowerCase(sent) != keyDigits || written.find(sent) == std::string::npos),
            "no answer holds the session key");
    require(response.get_header_value_count("Content-Security-Policy") == 1 &&
                response.get_header_value("X-Content-Type-Options") == "nosniff" &&
                response.get_header_value("Cache-Control") == "no-store" &&
                response.get_header_value("Referrer-Policy") == "no-referrer" &&
                response.get_header_value("Cross-Origin-Resource-Policy") == "same-origin",
            "every answer carries the security headers");
    require(!response.has_header("Set-Cookie"), "no session opens without a code");
    require(!response.has_header("Content-Range"), "every answer is whole");
    if (response.get_header_value("Content-Type") == "application/json") {
        require(QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).isObject(),
                "a JSON answer is one object");
    }

    if (response.status < 200 || response.status > 299) return;
    require(hasOne(request, "Host", "127.0.0.1" + port) || hasOne(request, "Host", "localhost" + port),
            "only the core's own host name is answered");
    require(!request.has_header("Origin") || hasOne(request, "Origin", "http://127.0.0.1" + port) ||
                hasOne(request, "Origin", "http://localhost" + port),
            "no other origin is answered");
    if (request.path.starts_with("/instance/")) {
        require(request.get_header_value_count("X-Pelmora-Session") == 1 &&
                    lowerCase(request.get_header_value("X-Pelmora-Session")) == keyDigits,
                "the instance's routes answer only with the session key");
    }
}

// The core as it starts with this key, no credential and no settings file, logging nowhere. Its answers
// are checked as the library logs them, once they are written.
struct Core {
    SessionKey key = fixedKey();
    std::string keyDigits;
    CoreLog log{"/dev/null"};
    CoreServer server{log};
    std::string reason;
    SettingsStore settings{"/nonexistent/pelmora-fuzz", &reason};
    CoreService service{
        CoreSetup{.port = kPort, .dataFolder = "/nonexistent/pelmora-fuzz", .logPath = "/dev/null"}, key, log,
        std::nullopt, settings};
    const MemoryStream* stream = nullptr;

    Core() {
        require(sodium_init() >= 0, "libsodium starts");
        std::array<char, 2 * kSessionKeySize + 1> digits{};
        sodium_bin2hex(digits.data(), digits.size(), key.data(), key.size());
        keyDigits = digits.data();
        service.install(server);
        server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
            checkAnswer(request, response, stream->answer(), keyDigits);
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Core core;
    MemoryStream stream({reinterpret_cast<const char*>(data), size});
    core.stream = &stream;
    core.server.answer(stream);
    core.stream = nullptr;
    return 0;
}
