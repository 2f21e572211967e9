#include "service.h"

#include <QByteArray>
#include <QJsonDocument>

#include <sodium.h>

#include <array>
#include <string_view>

#include "control_center_page.h"
#include "service_answers.h"

// The service as a whole: the routes it installs and the way every one of them answers. Who may ask is in
// service_access.cpp, the handshake and sign-in in service_session.cpp, the instance's own routes in
// service_instance.cpp.

namespace {

// Every answer: nothing may frame it, sniff it, cache it, pass on where it came from or read it from
// another origin.
const httplib::Headers kSecurityHeaders = {
    {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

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

}  // namespace

void answer(httplib::Response& response, int status, const QJsonObject& body) {
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                         "application/json");
}

void refuse(httplib::Response& response, int status, const char* reason, const char* error) {
    answer(response, status,
           {{QStringLiteral("error"), QString::fromLatin1(error)},
            {QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

std::optional<QJsonObject> jsonObject(std::string_view body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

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
