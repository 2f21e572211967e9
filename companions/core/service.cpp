#include "service.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "common/redact.h"
#include "common/tail.h"
#include "control_center_page.h"

namespace {

using Bytes = std::span<const unsigned char>;
using Proof = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

constexpr size_t kLargestBody = size_t{4} * 1024;
constexpr size_t kLargestSettingsBody = size_t{64} * 1024;
constexpr size_t kLogLinesShown = 20;

// Every answer: nothing may frame it, sniff it, cache it, pass on where it came from or read it from
// another origin.
const httplib::Headers kSecurityHeaders = {
    {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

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
std::string toHex(const std::array<unsigned char, N>& bytes) {
    std::array<char, 2 * N + 1> text{};
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    return {text.data(), 2 * N};
}

std::optional<Secret> hexMember(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString()) return std::nullopt;
    return secretFromHex(value.toString().toStdString());
}

// "sha256-…" for a Content-Security-Policy source list.
std::string hashSource(std::string_view text) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        encoded{};
    sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(encoded.data()) + "'";
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The media type of a Content-Type value, without parameters, in lower case.
std::string mediaType(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    type.erase(type.find_last_not_of(" \t") + 1);
    type.erase(0, type.find_first_not_of(" \t"));
    return lowerCase(type);
}

void answer(httplib::Response& response, int status, const QJsonObject& body) {
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                         "application/json");
}

// An error answer: a short English reason for people and a stable key for the page.
void refuse(httplib::Response& response, int status, const char* reason, const char* error) {
    answer(response, status,
           {{QStringLiteral("error"), QString::fromLatin1(error)},
            {QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

// The body length that a request declares; more than any route takes when it is not a plain number.
size_t declaredLength(const httplib::Request& request) {
    if (!request.has_header("Content-Length")) return 0;
    const std::string text = request.get_header_value("Content-Length");
    size_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    return error == std::errc() && end == text.data() + text.size() ? length : SIZE_MAX;
}

std::optional<QJsonObject> jsonObject(std::string_view body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

}  // namespace

CoreService::CoreService(const CoreSetup& setup, const SessionKey& key, const CoreLog& log,
                         std::optional<CredentialRecord> credential, SettingsStore& settings)
    : setup_(setup),
      key_(key),
      log_(log),
      credential_(std::move(credential)),
      settings_(settings),
      // Cookies are shared by every port of a host name: the port in the name keeps cores apart.
      cookieName_("pelmora-session-" + std::to_string(setup.port)),
      started_(std::chrono::steady_clock::now()),
      codes_(setup.codeLifetime) {
    if (credential_) passphrases_.emplace(credential_->hash);
}

void CoreService::install(httplib::Server& server) {
    server.set_default_headers(kSecurityHeaders);
    server.set_payload_max_length(kLargestSettingsBody);
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return screen(request, response);
    });
    server.Get("/health", [this](const httplib::Request&, httplib::Response& response) { health(response); });
    server.Post("/session/code", [this](const httplib::Request& request, httplib::Response& response) {
        sessionCode(request, response);
    });
    server.Post("/session/redeem", [this](const httplib::Request& request, httplib::Response& response) {
        redeem(request, response);
    });
    server.Get("/instance/provisioning",
               [this](const httplib::Request&, httplib::Response& response) { provisioning(response); });
    server.Get("/instance/status",
               [this](const httplib::Request&, httplib::Response& response) { status(response); });
    // Read through a reader of our own, so that the buffer that held the passphrase can be wiped.
    server.Post("/instance/settings",
                [this](const httplib::Request&, httplib::Response& response,
                       const httplib::ContentReader& reader) { saveSettings(response, reader); });

    // The page's own style and script are the only ones it may run; the query only names the version,
    // so that a browser never shows a page cached for another one.
    const std::string policy =
        "default-src 'none'; script-src " + hashSource(kControlCenterScript) + "; style-src " +
        hashSource(kControlCenterStyle) +
        "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    server.Get("/", [policy, page = std::string(kControlCenterDocument)](const httplib::Request&,
                                                                         httplib::Response& response) {
        response.headers.erase("Content-Security-Policy");
        response.set_header("Content-Security-Policy", policy);
        response.set_content(page, "text/html; charset=utf-8");
    });
}

// Runs before any route and before a body is read: whatever fails here costs no more than its head.
httplib::Server::HandlerResponse CoreService::screen(const httplib::Request& request,
                                                     httplib::Response& response) const {
    static const Route kRoutes[] = {
        {"GET", "/", Access::Open, 0},
        {"GET", "/health", Access::Open, 0},
        {"POST", "/session/code", Access::Open, kLargestBody},
        {"POST", "/session/redeem", Access::Page, kLargestBody},
        {"GET", "/instance/provisioning", Access::Session, 0},
        {"GET", "/instance/status", Access::Session, 0},
        {"POST", "/instance/settings", Access::PageSession, kLargestSettingsBody},
    };
    using enum httplib::Server::HandlerResponse;
    // A page elsewhere that a browser was tricked into sending here (DNS rebinding) names its own host.
    if (!isOwnHost(request)) {
        log_.refusal("refused a request for another host name");
        refuse(response, 403, "forbidden", "this service answers only to 127.0.0.1 and localhost");
        return Handled;
    }
    // The library answers HEAD with the GET route of the path, so HEAD is screened as that route.
    const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
    const Route* route = nullptr;
    for (const Route& candidate : kRoutes) {
        if (method == candidate.method && request.path == candidate.path) route = &candidate;
    }
    const size_t origins = request.get_header_value_count("Origin");
    const bool pageOnly = route && (route->access == Access::Page || route->access == Access::PageSession);
    // Browsers name the page's origin on every request that could change something; the host sends none.
    if ((origins > 0 && (origins != 1 || !isOwnOrigin(request.get_header_value("Origin")))) ||
        (origins == 0 && pageOnly)) {
        log_.refusal("refused a request from another origin or without one");
        refuse(response, 403, "forbidden", "this request must come from the Control Center page");
        return Handled;
    }
    if (route == nullptr) return Unhandled;
    const bool hasBody = request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
    if (request.has_header("Transfer-Encoding")) {
        log_.refusal("refused a request without a plain length");
        refuse(response, 411, "invalid", "a request body needs a Content-Length");
        return Handled;
    }
    if (declaredLength(request) > route->largestBody) {
        log_.refusal("refused a request body that is too large");
        refuse(response, 413, "too-large", "the request body is too large");
        return Handled;
    }
    // Only JSON, and never compressed: a cross-site form cannot send it, and nothing inflates here.
    if (request.has_header("Content-Encoding") ||
        (hasBody && route->largestBody > 0 &&
         mediaType(request.get_header_value("Content-Type")) != "application/json")) {
        log_.refusal("refused a request body that is not plain JSON");
        refuse(response, 415, "unsupported", "the request body must be uncompressed application/json");
        return Handled;
    }
    if ((route->access == Access::Session || route->access == Access::PageSession) && !isSignedIn(request)) {
        log_.refusal("refused a request without a session");
        refuse(response, 401, "no-session", "this request needs a Control Center session or the session key");
        return Handled;
    }
    return Unhandled;
}

bool CoreService::isOwnHost(const httplib::Request& request) const {
    if (request.get_header_value_count("Host") != 1) return false;
    const std::string host = request.get_header_value("Host");
    const std::string port = ":" + std::to_string(setup_.port);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool CoreService::isOwnOrigin(const std::string& origin) const {
    const std::string port = ":" + std::to_string(setup_.port);
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

bool CoreService::isSignedIn(const httplib::Request& request) const {
    return carriesSessionCookie(request) || carriesSessionKey(request);
}

bool CoreService::carriesSessionKey(const httplib::Request& request) const {
    if (request.get_header_value_count("X-Pelmora-Session") != 1) return false;
    const std::optional<Secret> token = secretFromHex(request.get_header_value("X-Pelmora-Session"));
    return token && sodium_memcmp(token->data(), key_.data(), key_.size()) == 0;
}

bool CoreService::carriesSessionCookie(const httplib::Request& request) const {
    const size_t headers = request.get_header_value_count("Cookie");
    for (size_t i = 0; i < headers; ++i) {
        const std::string cookies = request.get_header_value("Cookie", i);
        size_t start = 0;
        while (start < cookies.size()) {
            size_t end = cookies.find(';', start);
            if (end == std::string::npos) end = cookies.size();
            std::string_view pair(cookies.data() + start, end - start);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            const size_t equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == cookieName_) {
                const std::optional<Secret> cookie = secretFromHex(pair.substr(equals + 1));
                if (cookie && sessions_.isOpen(*cookie)) return true;
            }
            start = end + 1;
        }
    }
    return false;
}

void CoreService::health(httplib::Response& response) const {
    answer(response, 200,
           {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("os_version"), QStringLiteral(PELMORA_VERSION)},
            {QStringLiteral("localhost_only"), true}});
}

void CoreService::sessionCode(const httplib::Request& request, httplib::Response& response) {
    const std::optional<QJsonObject> body = jsonObject(request.body);
    const std::optional<Secret> nonce = body ? hexMember(*body, "nonce") : std::nullopt;
    const std::optional<Secret> hostProof = body ? hexMember(*body, "proof") : std::nullopt;
    if (!nonce || !hostProof) {
        log_.refusal("refused a session request that is not a handshake");
        refuse(response, 401, "no-session", "not a session handshake");
        return;
    }
    const Proof expected = proofOver(key_, {label({kHostProofLabel, sizeof(kHostProofLabel) - 1}), *nonce});
    if (sodium_memcmp(expected.data(), hostProof->data(), expected.size()) != 0) {
        log_.refusal("refused a session request whose proof does not match the session key");
        refuse(response, 401, "no-session", "the proof does not match this account's session key");
        return;
    }
    // Checked once the proof holds, so that only the key's holder can fill this memory.
    if (!nonces_.acceptOnce(*nonce)) {
        log_.refusal("refused a handshake that was used before");
        refuse(response, 401, "no-session", "this handshake was used before");
        return;
    }
    Secret code{};
    randombytes_buf(code.data(), code.size());
    const Proof coreProof =
        proofOver(key_, {label({kCoreProofLabel, sizeof(kCoreProofLabel) - 1}), *nonce, code});
    codes_.remember(code);
    log_.write("handed out a session code");
    answer(response, 200,
           {{QStringLiteral("code"), QString::fromStdString(toHex(code))},
            {QStringLiteral("proof"), QString::fromStdString(toHex(coreProof))}});
    sodium_memzero(code.data(), code.size());
}

void CoreService::redeem(const httplib::Request& request, httplib::Response& response) {
    const std::optional<QJsonObject> body = jsonObject(request.body);
    const std::optional<Secret> code = body ? hexMember(*body, "code") : std::nullopt;
    if (!code || !codes_.redeem(*code)) {
        log_.refusal("refused a session code that is unknown, used or expired");
        refuse(response, 401, "bad-code", "this session code is unknown, used or expired");
        return;
    }
    Secret cookie = sessions_.open();
    // For the life of this core only: no Max-Age, and the page cannot read it.
    response.set_header("Set-Cookie",
                        cookieName_ + "=" + toHex(cookie) + "; Path=/; HttpOnly; SameSite=Strict");
    sodium_memzero(cookie.data(), cookie.size());
    log_.write("opened a Control Center session");
    answer(response, 200, {{QStringLiteral("signed_in"), true}});
}

QJsonObject CoreService::writeAccess() const {
    // Until there is a credential, the account is the one that the provisioning command would record.
    return {{QStringLiteral("state"),
             credential_ ? QStringLiteral("PROVISIONED") : QStringLiteral("UNPROVISIONED")},
            {QStringLiteral("account"),
             QString::fromStdString(credential_ ? credential_->account : credentialAccount())}};
}

void CoreService::provisioning(httplib::Response& response) const {
    answer(response, 200, writeAccess());
}

void CoreService::status(httplib::Response& response) const {
    QJsonArray log;
    const QString tail = PLTail(QString::fromStdString(setup_.logPath), kLogLinesShown);
    for (const QString& line : tail.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) log.append(PLRedact(line));
    const auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
    answer(response, 200,
           {{QStringLiteral("version"), QStringLiteral(PELMORA_VERSION)},
            {QStringLiteral("port"), static_cast<qint64>(setup_.port)},
            {QStringLiteral("uptime_seconds"), static_cast<qint64>(uptime.count())},
            {QStringLiteral("data_folder"), QString::fromStdString(setup_.dataFolder)},
            {QStringLiteral("write_access"), writeAccess()},
            {QStringLiteral("log"), log},
            {QStringLiteral("settings"), settings_.current().toJson()}});
}

void CoreService::saveSettings(httplib::Response& response, const httplib::ContentReader& reader) {
    std::vector<char> body;
    body.reserve(kLargestSettingsBody);
    const bool read = reader([&body](const char* data, size_t size) {
        if (body.size() + size > kLargestSettingsBody) return false;
        body.insert(body.end(), data, data + size);
        return true;
    });
    std::optional<QJsonObject> change = read ? jsonObject({body.data(), body.size()}) : std::nullopt;
    sodium_memzero(body.data(), body.capacity());
    InstanceSettings settings;
    std::string reason;
    if (!change) {
        refuse(response, 400, "invalid", "the body must be a JSON object");
        return;
    }
    if (!InstanceSettings::fromJson(*change, &settings, &reason)) {
        refuse(response, 400, "invalid", "the display name or the note is not valid");
        return;
    }
    if (!change->value(QStringLiteral("passphrase")).isString()) {
        refuse(response, 400, "invalid", "the passphrase must be a text");
        return;
    }
    if (!passphrases_) {
        refuse(response, 409, "not-provisioned", "write access is not set up");
        return;
    }
    QString passphrase = change->value(QStringLiteral("passphrase")).toString();
    change.reset();
    QByteArray utf8 = passphrase.toUtf8();
    int retryAfter = 0;
    const PassphraseCheck::Verdict verdict =
        passphrases_->check({utf8.constData(), static_cast<size_t>(utf8.size())}, &retryAfter);
    sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
    sodium_memzero(passphrase.data(), static_cast<size_t>(passphrase.size()) * sizeof(QChar));
    switch (verdict) {
        case PassphraseCheck::Verdict::Locked:
            log_.refusal("refused a settings change: too many wrong passphrases");
            response.set_header("Retry-After", std::to_string(retryAfter));
            answer(response, 429,
                   {{QStringLiteral("error"), QStringLiteral("too many wrong passphrases; try again later")},
                    {QStringLiteral("reason"), QStringLiteral("locked")},
                    {QStringLiteral("retry_after_seconds"), retryAfter}});
            return;
        case PassphraseCheck::Verdict::Busy:
            refuse(response, 503, "busy", "another passphrase is being checked; try again");
            return;
        case PassphraseCheck::Verdict::Wrong:
            log_.refusal("refused a settings change: wrong passphrase");
            refuse(response, 403, "wrong-passphrase",
                   "the passphrase is not the one set up for write access");
            return;
        case PassphraseCheck::Verdict::Right:
            break;
    }
    if (!settings_.save(settings, &reason)) {
        log_.write("cannot save the instance settings: " + reason);
        refuse(response, 500, "save-failed", "the settings could not be saved");
        return;
    }
    log_.write("saved the instance settings");
    answer(response, 200, {{QStringLiteral("saved"), true}, {QStringLiteral("settings"), settings.toJson()}});
}
