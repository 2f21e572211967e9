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

std::string newInstance() {
    constexpr size_t kInstanceBytes = 16;
    std::array<unsigned char, kInstanceBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, kInstanceBytes * 2 + 1> text{};
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    return text.data();
}

// Every answer: nothing may frame it, sniff it, cache it, pass on where it came from or read it from
// another origin.
const Fields kSecurityHeaders = {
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

// The answer to a browser's check of a service worker's script, whatever its path: no worker of ours
// exists, so this is one that another program at this origin registered while it held the port. The
// browser installs this script in its place, which removes the registration and opens the windows that
// it controlled again from this core, without their fragment: a session code that the other program's
// page has seen is not used.
constexpr std::string_view kWorkerRemoval =
    "self.addEventListener(\"install\", () => self.skipWaiting());\n"
    "self.addEventListener(\"activate\", (event) => event.waitUntil(self.registration.unregister()\n"
    "  .then(() => self.clients.matchAll({ type: \"window\" }))\n"
    "  .then((windows) => Promise.all(windows.map((window) => {\n"
    "    const address = new URL(window.url);\n"
    "    address.hash = \"\";\n"
    "    return window.navigate(address.href);\n"
    "  })))));\n";

}  // namespace

void answer(Response& response, int status, const QJsonObject& body) {
    response.result(status);
    setContent(response, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
               "application/json");
}

void setContent(Response& response, std::string body, std::string_view type) {
    response.set(boost::beast::http::field::content_type, type);
    response.body() = std::move(body);
}

void refuse(Response& response, int status, const char* reason, const char* error) {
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
                         std::optional<StoredCredential> credential, SettingsStore& settings)
    : setup_(setup),
      key_(key),
      log_(log),
      credential_(std::move(credential)),
      settings_(settings),
      // The page's own style and its script from this core are the only ones it may run.
      pagePolicy_("default-src 'none'; script-src 'self'; style-src " + hashSource(kControlCenterStyle) +
                  "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"),
      started_(std::chrono::steady_clock::now()),
      instance_(newInstance()),
      codes_(setup.codeLifetime) {
    if (credential_) passphrases_.emplace(credential_->record.hash, setup.dataFolder, log);
}

void CoreService::install(CoreServer& server) {
    server.answerWith(kSecurityHeaders,
                      [this](const Request& request, Response& response) { respond(request, response); });
}

const CoreService::Route* CoreService::routeFor(const Request& request) {
    static const Route kRoutes[] = {
        {"GET", "/", Access::Open, 0,
         [](CoreService& core, const auto&, auto& response) { core.page(response); }},
        {"GET", "/control-center.js", Access::Open, 0,
         [](CoreService&, const auto&, auto& response) {
             setContent(response, std::string(kControlCenterScript), "text/javascript; charset=utf-8");
         }},
        {"GET", "/health", Access::Open, 0,
         [](CoreService& core, const auto&, auto& response) { core.health(response); }},
        // Open, since the signed-out page asks it: whether the host runs headless is no secret worth a
        // session. A route of its own rather than a member of /health, which is answered even to requests
        // that a browser marks as another site's: this one, as every other, is answered only to the page's
        // own site, and to programs of this account, which could read the core's environment anyway.
        {"GET", "/host", Access::Open, 0,
         [](CoreService& core, const auto&, auto& response) { answer(response, 200, core.hostFacts()); }},
        {"POST", "/session/code", Access::Open, kLargestBody,
         [](CoreService& core, const auto& request, auto& response) { core.sessionCode(request, response); }},
        {"POST", "/session/redeem", Access::Page, kLargestBody,
         [](CoreService& core, const auto& request, auto& response) { core.redeem(request, response); }},
        {"POST", "/session/resume", Access::PageSession, kLargestBody,
         [](CoreService& core, const auto& request, auto& response) { core.resume(request, response); }},
        {"GET", "/instance/provisioning", Access::Session, 0,
         [](CoreService& core, const auto&, auto& response) { core.provisioning(response); }},
        {"GET", "/instance/status", Access::Session, 0,
         [](CoreService& core, const auto& request, auto& response) { core.status(request, response); }},
        {"POST", "/instance/settings", Access::PageSession, kLargestSettingsBody,
         [](CoreService& core, const auto& request, auto& response) {
             core.saveSettings(request, response);
         }},
    };
    // HEAD is answered as GET, without the body.
    const std::string_view method = request.method() == boost::beast::http::verb::head
                                        ? std::string_view("GET")
                                        : request.method_string();
    for (const Route& route : kRoutes) {
        if (method == route.method && requestPath(request) == route.path) return &route;
    }
    return nullptr;
}

void CoreService::respond(const Request& request, Response& response) {
    const Route* route = routeFor(request);
    if (!admits(route, request, response)) return;
    if (request["Service-Worker"] == "script" && (request.method() == boost::beast::http::verb::get ||
                                                  request.method() == boost::beast::http::verb::head)) {
        log_.refusal("replaced a service worker that another program left at this origin");
        setContent(response, std::string(kWorkerRemoval), "text/javascript; charset=utf-8");
        return;
    }
    if (route == nullptr) {
        refuse(response, 404, "not-found", "there is nothing here");
        return;
    }
    route->answer(*this, request, response);
}

// Whatever its query: that only names the version, so that a browser never shows a page cached for
// another one.
void CoreService::page(Response& response) const {
    response.set("Content-Security-Policy", pagePolicy_);
    // Whatever another program that held the port left at this origin goes: a service worker that would
    // answer the page's openings (the browser also sends an opening to the network while it starts such
    // a worker), and its stored data. The page keeps nothing there: its session is in the tab's history.
    response.set("Clear-Site-Data", "\"storage\"");
    setContent(response, std::string(kControlCenterDocument), "text/html; charset=utf-8");
}
