#pragma once

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/locked.h"

// A transport failure of a loopback request, with the URL-loading code that stands for it.
struct LoopbackError {
    int code = 0;
};

// The code of a refused connection: nothing listens on the port. Callers test this one.
inline constexpr int kCannotConnectToHost = -1004;
// The codes of the other transport failures; callers only tell them apart from the refused one.
inline constexpr int kUnknownLoopbackError = -1;
inline constexpr int kTimedOut = -1001;
inline constexpr int kConnectionLost = -1005;
// The answer's body grew past the limit that a request accepts.
inline constexpr int kAnswerTooLarge = -1103;

// The largest answer body a request takes in: a program on the port must not exhaust the host's memory.
inline constexpr qsizetype kMaxAnswerSize = qsizetype{1024} * 1024;

// One libcurl easy handle with the settings every loopback request shares, cleaned up with it.
struct CurlHandle {
    std::unique_ptr<void, void (*)(void*)> handle{nullptr, nullptr};
};

// The host's side of the core's loopback service: the port the settings named, the session token that
// the last handshake proved, and requests with short time-outs. Requests block the calling thread
// (the host's queue); the port and the token may be read from any thread.
class LoopbackClient {
  public:
    int64_t port() const { return port_; }
    void setPort(int64_t port) { port_ = port; }
    // The session key's hex once a handshake has proved the core; empty before.
    QString sessionToken() const { return sessionToken_.get(); }
    void setSessionToken(const QString& token) { sessionToken_.set(token); }

    std::optional<QJsonObject> getJSON(const QString& path, int64_t* status,
                                       std::optional<LoopbackError>* error) const;
    // withSessionToken sends the session token, when there is one.
    std::optional<QJsonObject> requestJSON(const QString& method, const QString& path,
                                           const std::optional<QJsonObject>& body, bool withSessionToken,
                                           int64_t* status, std::optional<LoopbackError>* error) const;
    // The session handshake: proves the core on the port with this account's session key, and takes
    // its session token. A fresh session code, or none with a short reason.
    std::optional<QString> requestCode(QString* reason);

    // The Control Center's address on the port, as the log names it.
    QString controlCenterURL() const;
    // The address that an opening hands to a browser, with a session code in its fragment, at an origin
    // of its own (see PLOpeningOrigin).
    QString controlCenterURLWithCode(const QString& code) const;

  private:
    // A new handle for one request: no proxy, no reuse, short time-outs.
    static CurlHandle newHandle();

    std::atomic<int64_t> port_{0};
    Locked<QString> sessionToken_;
};

// The Control Center page's path, with the build version so that a browser never shows an older page.
QString PLPagePath();

// A fresh origin on the port for each opening, "http://<32 random hex digits>.localhost:<port>". A page or
// a service worker that another program left at an origin of the port (127.0.0.1, localhost, an earlier
// opening's) while it held the port cannot control a navigation to it, so the code in the fragment
// reaches only the page that the core serves there. Browsers resolve every name under localhost to the
// loopback address themselves.
QString PLOpeningOrigin(int64_t port);
