#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <utility>

#include "common/secret_bytes.h"
#include "common/wipe_secret.h"
#include "service/core_link.h"

// The core on the port as a test scripts it, with no process and no socket: an answer for each path
// (none answers as a refused connection does), a handshake that gives a code and a token or a reason,
// and every request it was asked, as "METHOD path".
class FakeCoreLink final : public CoreLink {
  public:
    struct Answer {
        int64_t status = 200;
        QJsonObject body;
        // Answered only with the session token, and 401 without it.
        bool needsToken = false;
    };

    void answer(const QString& path, Answer given) {
        const std::scoped_lock hold(lock_);
        answers_[path] = std::move(given);
    }
    // The handshake's outcome: a code and the token it proves, or none with reason. Each handshake hands
    // out a copy of its own, and the texts given stay as they are.
    void handshake(const std::optional<QString>& code, const QString& token, const QString& reason = {}) {
        const std::scoped_lock hold(lock_);
        code_ = code;
        token_ = PLToSecretUtf8(token);
        reason_ = reason;
    }
    QStringList requests() const {
        const std::scoped_lock hold(lock_);
        return requests_;
    }

    int64_t port() const override {
        const std::scoped_lock hold(lock_);
        return port_;
    }
    void setPort(int64_t port) override {
        const std::scoped_lock hold(lock_);
        port_ = port;
    }
    SecretBytes sessionToken() const override {
        const std::scoped_lock hold(lock_);
        return sessionToken_.copy();
    }
    void setSessionToken(SecretBytes token) override {
        const std::scoped_lock hold(lock_);
        sessionToken_ = std::move(token);
    }

    std::optional<QJsonObject> getJSON(const QString& path, int64_t* status,
                                       std::optional<LoopbackError>* error) const override {
        return requestJSON(QStringLiteral("GET"), path, std::nullopt, false, status, error);
    }
    std::optional<QJsonObject> requestJSON(const QString& method, const QString& path,
                                           const std::optional<QJsonObject>&, bool withSessionToken,
                                           int64_t* status,
                                           std::optional<LoopbackError>* error) const override {
        const std::scoped_lock hold(lock_);
        requests_ << method + QLatin1Char(' ') + path;
        const auto found = answers_.constFind(path);
        if (found == answers_.constEnd()) {
            if (error) *error = LoopbackError{kCannotConnectToHost};
            return std::nullopt;
        }
        if (found->needsToken && (!withSessionToken || sessionToken_.size() == 0)) {
            if (status) *status = 401;
            return QJsonObject{{QStringLiteral("error"), QStringLiteral("no session")}};
        }
        if (status) *status = found->status;
        return found->body;
    }
    std::optional<SecretText> requestCode(QString* reason) override {
        const std::scoped_lock hold(lock_);
        requests_ << QStringLiteral("POST /session/code");
        if (!code_) {
            *reason = reason_;
            return std::nullopt;
        }
        sessionToken_ = token_.copy();
        // A buffer of its own: the SecretText wipes it, and the scripted code stays.
        return SecretText(QString(code_->constData(), code_->size()));
    }

  private:
    mutable std::mutex lock_;
    int64_t port_ = 0;
    SecretBytes sessionToken_;
    QMap<QString, Answer> answers_;
    std::optional<QString> code_;
    SecretBytes token_;
    QString reason_;
    mutable QStringList requests_;
};
