#include "service.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <sodium.h>

#include "control_center_page.h"

#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(2);

using Bytes = std::span<const unsigned char>;
using Proof = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

Bytes label(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// HMAC-SHA-256 under the key over the parts, each preceded by its length as 4 big-endian bytes.
Proof proofOver(const SessionKey& key, std::initializer_list<Bytes> parts) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    for (const Bytes part : parts) {
        const auto size = static_cast<uint32_t>(part.size());
        const unsigned char length[4] = {
            static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
            static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
        crypto_auth_hmacsha256_update(&state, length, sizeof(length));
        crypto_auth_hmacsha256_update(&state, part.data(), part.size());
    }
    Proof proof{};
    crypto_auth_hmacsha256_final(&state, proof.data());
    sodium_memzero(&state, sizeof(state));
    return proof;
}

template <size_t N>
QString toHex(const std::array<unsigned char, N>& bytes) {
    std::array<char, 2 * N + 1> text{};
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    return QString::fromLatin1(text.data(), 2 * N);
}

// The 32 bytes of a member that holds exactly 64 hex digits, in either case.
std::optional<SessionCode> hexMember(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (!value.isString() || value.toString().size() != kSessionKeyDigits) return std::nullopt;
    const QByteArray text = value.toString().toLatin1();
    SessionCode bytes{};
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(bytes.data(), bytes.size(), text.constData(), text.size(), nullptr, &length, &end) !=
            0 ||
        length != bytes.size() || end != text.constData() + text.size()) {
        return std::nullopt;
    }
    return bytes;
}

void answer(httplib::Response& response, int status, const QJsonObject& body) {
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                         "application/json");
}

void refuse(httplib::Response& response, int status, const char* error) {
    answer(response, status, {{QStringLiteral("error"), QString::fromLatin1(error)}});
}

}  // namespace

void CodeStore::remember(const SessionCode& code) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(expiries_, [now](const auto& entry) { return entry.second <= now; });
    expiries_[code] = now + kCodeLifetime;
}

void CoreService::install(httplib::Server& server) {
    // Before any route: a page elsewhere that a browser was tricked into sending here (DNS rebinding)
    // names its own host, and gets nothing.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (isOwnHost(request)) return httplib::Server::HandlerResponse::Unhandled;
        log_.write("refused a request for another host name");
        refuse(response, 403, "this service answers only to 127.0.0.1 and localhost");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/health", [this](const httplib::Request& request, httplib::Response& response) {
        health(request, response);
    });
    server.Post("/session/code", [this](const httplib::Request& request, httplib::Response& response) {
        sessionCode(request, response);
    });
    server.Get("/instance/provisioning",
               [this](const httplib::Request& request, httplib::Response& response) {
                   provisioning(request, response);
               });
    // The query only names the version, so that a browser never shows a page cached for another one.
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_content(kControlCenterPage, "text/html; charset=utf-8");
    });
}

bool CoreService::carriesSessionKey(const httplib::Request& request) const {
    if (request.get_header_value_count("X-Pelmora-Session") != 1) return false;
    const std::string token = request.get_header_value("X-Pelmora-Session");
    QByteArray expected = toHex(key_).toLatin1();
    const bool equal = token.size() == static_cast<size_t>(expected.size()) &&
                       sodium_memcmp(token.data(), expected.constData(), token.size()) == 0;
    sodium_memzero(expected.data(), static_cast<size_t>(expected.size()));
    return equal;
}

void CoreService::provisioning(const httplib::Request& request, httplib::Response& response) const {
    if (!carriesSessionKey(request)) {
        log_.write("refused a provisioning request without the session key");
        refuse(response, 401, "this request needs the session key");
        return;
    }
    // Until there is a credential, the account is the one that the provisioning command would record.
    answer(response, 200,
           {{QStringLiteral("state"),
             credential_ ? QStringLiteral("PROVISIONED") : QStringLiteral("UNPROVISIONED")},
            {QStringLiteral("account"),
             QString::fromStdString(credential_ ? credential_->account : credentialAccount())}});
}

bool CoreService::isOwnHost(const httplib::Request& request) const {
    if (request.get_header_value_count("Host") != 1) return false;
    const std::string host = request.get_header_value("Host");
    const std::string port = ":" + std::to_string(port_);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

void CoreService::health(const httplib::Request&, httplib::Response& response) const {
    answer(response, 200,
           {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("os_version"), QStringLiteral(PELMORA_VERSION)},
            {QStringLiteral("localhost_only"), true}});
}

void CoreService::sessionCode(const httplib::Request& request, httplib::Response& response) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body));
    const std::optional<SessionCode> nonce = hexMember(document.object(), QStringLiteral("nonce"));
    const std::optional<Proof> hostProof = hexMember(document.object(), QStringLiteral("proof"));
    if (!document.isObject() || !nonce || !hostProof) {
        log_.write("refused a session request that is not a handshake");
        refuse(response, 401, "not a session handshake");
        return;
    }
    const Proof expected = proofOver(key_, {label({kHostProofLabel, sizeof(kHostProofLabel) - 1}), *nonce});
    if (sodium_memcmp(expected.data(), hostProof->data(), expected.size()) != 0) {
        log_.write("refused a session request whose proof does not match the session key");
        refuse(response, 401, "the proof does not match this account's session key");
        return;
    }
    SessionCode code{};
    randombytes_buf(code.data(), code.size());
    const Proof coreProof =
        proofOver(key_, {label({kCoreProofLabel, sizeof(kCoreProofLabel) - 1}), *nonce, code});
    codes_.remember(code);
    log_.write("handed out a session code");
    answer(response, 200,
           {{QStringLiteral("code"), toHex(code)}, {QStringLiteral("proof"), toHex(coreProof)}});
}
