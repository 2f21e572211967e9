// Who may ask the core what: the screening that runs before any route, and the tests it rests on.

#include <algorithm>
#include <cctype>
#include <string_view>

#include "service.h"
#include "service_answers.h"

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The media type of a Content-Type value, without parameters, in lower case.
std::string mediaType(std::string_view contentType) {
    std::string type(contentType.substr(0, contentType.find(';')));
    type.erase(type.find_last_not_of(" \t") + 1);
    type.erase(0, type.find_first_not_of(" \t"));
    return lowerCase(type);
}

// What a browser that opened the page at another address (a port forwarded to another number over SSH)
// gets: where the core answers, and how to reach it there.
std::string anotherAddressPage(long port) {
    const std::string p = std::to_string(port);
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"color-scheme\" content=\"light dark\"><title>Pelmora Control Center</title></head>"
           "<body><main><h1>Another address <span lang=\"ja\">別のアドレス</span></h1>"
           "<p>This Pelmora Core answers only at http://127.0.0.1:" +
           p + "/ and http://localhost:" + p + "/. Over SSH, forward the same port number: <code>ssh -L " +
           p + ":127.0.0.1:" + p +
           " server</code>. When that port is taken on this computer, start Pelmora on the server with one "
           "that is free here (<code>PELMORA_PORT=47700 pelmora</code>) and forward that one "
           "(<code>ssh -L 47700:127.0.0.1:47700 server</code>).</p>"
           "<p lang=\"ja\">この Pelmora Core は http://127.0.0.1:" +
           p + "/ と http://localhost:" + p +
           "/ でのみ応答します。SSH では同じ番号のポートを転送してください（<code>ssh -L " + p +
           ":127.0.0.1:" + p +
           " server</code>）。そのポートがこのコンピューターで使用中なら、ここで空いているポートでサーバーの "
           "Pelmora を起動し（<code>PELMORA_PORT=47700 "
           "pelmora</code>）、そのポートを転送してください（<code>ssh -L "
           "47700:127.0.0.1:47700 server</code>）。</p></main></body></html>\n";
}

}  // namespace

// Runs before any route: whatever fails here costs no more than reading the request.
bool CoreService::admits(const Route* route, const Request& request, Response& response) const {
    // A page elsewhere that a browser was tricked into sending here (DNS rebinding) names its own host.
    if (!isOwnHost(request)) {
        log_.refusal("refused a request for another host name");
        const std::string port = std::to_string(setup_.port);
        // A browser marks its openings so only at addresses it trusts, which a forwarded name may not be;
        // it always asks for HTML.
        const bool opening = request["Sec-Fetch-Mode"] == "navigate" ||
                             request["Accept"].find("text/html") != std::string_view::npos;
        if (route && std::string_view(route->path) == "/" && opening) {
            response.result(403);
            setContent(response, anotherAddressPage(setup_.port), "text/html; charset=utf-8");
            return false;
        }
        refuse(response, 403, "forbidden",
               ("this service answers only to 127.0.0.1:" + port + " and localhost:" + port).c_str());
        return false;
    }
    const size_t origins = request.count("Origin");
    const bool pageOnly = route && (route->access == Access::Page || route->access == Access::PageSession);
    // Browsers name the page's origin on every request that could change something; the host sends none.
    if ((origins > 0 && (origins != 1 || !isOwnOrigin(request["Origin"]))) || (origins == 0 && pageOnly)) {
        log_.refusal("refused a request from another origin or without one");
        refuse(response, 403, "forbidden", "this request must come from the Control Center page");
        return false;
    }
    // A request that a browser says another site made (a no-cors read, an image, a form) gets nothing,
    // whatever cookies came with it. The page itself may be opened from anywhere: a link, the host's
    // redirect page, the address bar.
    const bool healthProbe = route && std::string_view(route->path) == "/health";
    const bool pageOpened =
        route && std::string_view(route->path) == "/" && request["Sec-Fetch-Mode"] == "navigate";
    if (!healthProbe && !pageOpened && !isFromThisSite(request)) {
        log_.refusal("refused a request that a browser made for another site");
        refuse(response, 403, "forbidden", "this request must come from the Control Center page");
        return false;
    }
    if (route == nullptr) return true;
    if (request.body().size() > route->largestBody) {
        log_.refusal("refused a request body that is too large");
        refuse(response, 413, "too-large", "the request body is too large");
        return false;
    }
    // Only JSON, and never compressed: a cross-site form cannot send it, and nothing inflates here.
    if (request.count("Content-Encoding") > 0 ||
        (request.count("Content-Length") > 0 && route->largestBody > 0 &&
         mediaType(request["Content-Type"]) != "application/json")) {
        log_.refusal("refused a request body that is not plain JSON");
        refuse(response, 415, "unsupported", "the request body must be uncompressed application/json");
        return false;
    }
    if ((route->access == Access::Session || route->access == Access::PageSession) && !isSignedIn(request)) {
        log_.refusal("refused a request without a session");
        refuse(response, 401, "no-session", "this request needs a Control Center session or the session key");
        return false;
    }
    return true;
}

bool CoreService::isOwnHost(const Request& request) const {
    return request.count("Host") == 1 && isOwnName(request["Host"]);
}

bool CoreService::isOwnOrigin(std::string_view origin) const {
    return origin.starts_with("http://") && isOwnName(origin.substr(7));
}

// 127.0.0.1 or localhost, or one name below localhost (each opening of the page comes at an origin of its
// own, which no page or worker left at an earlier one controls), with this core's port. Browsers resolve
// every such name to the loopback address and send it in lower case.
bool CoreService::isOwnName(std::string_view hostAndPort) const {
    const std::string port = ":" + std::to_string(setup_.port);
    if (!hostAndPort.ends_with(port)) return false;
    const std::string_view name = hostAndPort.substr(0, hostAndPort.size() - port.size());
    if (name == "127.0.0.1" || name == "localhost") return true;
    constexpr std::string_view kBelowLocalhost = ".localhost";
    if (!name.ends_with(kBelowLocalhost)) return false;
    const std::string_view label = name.substr(0, name.size() - kBelowLocalhost.size());
    const auto labelCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
           std::all_of(label.begin(), label.end(), labelCharacter);
}

bool CoreService::isFromThisSite(const Request& request) const {
    const size_t sites = request.count("Sec-Fetch-Site");
    if (sites == 0) return true;
    const std::string_view site = request["Sec-Fetch-Site"];
    return sites == 1 && (site == "same-origin" || site == "none");
}

bool CoreService::isSignedIn(const Request& request) const {
    // Only what the tab holds signs the page in: its session, which its own script keeps in the tab and
    // sends as a header. A cookie would also go with the requests of any other script at the origin
    // (another tab, a page that another program left there while it held the port).
    return carriesSessionKey(request) || carriesPageSession(request);
}

bool CoreService::carriesPageSession(const Request& request) const {
    if (request.count(kPageSessionHeader) != 1) return false;
    const std::optional<Secret> session = PLFromHex(request[kPageSessionHeader]);
    return session && sessions_.isOpen(*session);
}

bool CoreService::carriesSessionKey(const Request& request) const {
    if (request.count("X-Pelmora-Session") != 1) return false;
    const std::optional<Secret> token = PLFromHex(request["X-Pelmora-Session"]);
    return token && PLSameBytes(*token, key_);
}
