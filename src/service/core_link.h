#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

#include "common/secret_bytes.h"
#include "common/wipe_secret.h"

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

// What the host asks of the core on the port: the port the settings named, the session token that the
// last handshake proved, and requests. The loopback client is the real one; the road's tests give the
// host a fake. The port and the token may be read from any thread; requests block the calling thread
// (the host's queue).
class CoreLink {
  public:
    virtual ~CoreLink() = default;

    virtual int64_t port() const = 0;
    virtual void setPort(int64_t port) = 0;
    // The session key's hex digits once a handshake has proved the core; empty before. A copy of its
    // own, which wipes itself.
    virtual SecretBytes sessionToken() const = 0;
    virtual void setSessionToken(SecretBytes token) = 0;

    virtual std::optional<QJsonObject> getJSON(const QString& path, int64_t* status,
                                               std::optional<LoopbackError>* error) const = 0;
    // withSessionToken sends the session token, when there is one.
    virtual std::optional<QJsonObject> requestJSON(const QString& method, const QString& path,
                                                   const std::optional<QJsonObject>& body,
                                                   bool withSessionToken, int64_t* status,
                                                   std::optional<LoopbackError>* error) const = 0;
    // The session handshake: proves the core on the port with this account's session key, and takes
    // its session token. A fresh session code, or none with a short reason.
    virtual std::optional<SecretText> requestCode(QString* reason) = 0;

    // The Control Center's address on the port, as the log names it.
    QString controlCenterURL() const;
    // The address that an opening hands to a browser, with a session code in its fragment, at an origin
    // of its own (see PLOpeningOrigin).
    SecretText controlCenterURLWithCode(const SecretText& code) const;
};
