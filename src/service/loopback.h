#pragma once

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/locked.h"
#include "service/core_link.h"

// The largest answer body a request takes in: a program on the port must not exhaust the host's memory.
inline constexpr qsizetype kMaxAnswerSize = qsizetype{1024} * 1024;

// The host's side of the core's loopback service: one HTTP/1.1 request per connection, with short
// time-outs.
class LoopbackClient final : public CoreLink {
  public:
    int64_t port() const override { return port_; }
    void setPort(int64_t port) override { port_ = port; }
    SecretBytes sessionToken() const override {
        return sessionToken_.read([](const SecretBytes& token) { return token.copy(); });
    }
    void setSessionToken(SecretBytes token) override { sessionToken_.set(std::move(token)); }

    std::optional<QJsonObject> getJSON(const QString& path, int64_t* status,
                                       std::optional<LoopbackError>* error) const override;
    std::optional<QJsonObject> requestJSON(const QString& method, const QString& path,
                                           const std::optional<QJsonObject>& body, bool withSessionToken,
                                           int64_t* status,
                                           std::optional<LoopbackError>* error) const override;
    std::optional<SecretText> requestCode(QString* reason) override;

  private:
    std::atomic<int64_t> port_{0};
    Locked<SecretBytes> sessionToken_;
};

// The Control Center page's path, with the build version so that a browser never shows an older page.
QString PLPagePath();

// A fresh origin on the port for each opening, "http://<32 random hex digits>.localhost:<port>". A page or
// a service worker that another program left at an origin of the port (127.0.0.1, localhost, an earlier
// opening's) while it held the port cannot control a navigation to it, so the code in the fragment
// reaches only the page that the core serves there. Browsers resolve every name under localhost to the
// loopback address themselves.
QString PLOpeningOrigin(int64_t port);
