#pragma once

#include <QString>
#include <QStringView>

#include <utility>

#include "common/secret_bytes.h"

// Overwrites, in place, Qt text that held a secret. It writes into the shared buffer itself rather than
// detaching, so no implicitly shared copy keeps the secret: a field's text taken into a SecretText is
// wiped in the field's buffer too.
void wipeSecret(QString& text);

// A secret as Qt text (a typed passphrase, a link with a code): its buffer is wiped when it goes, and so
// is every QString that shares the buffer. Moving hands the buffer over and leaves the source empty;
// there are no copies.
class SecretText {
  public:
    SecretText() = default;
    // Takes the buffer of text: whatever else shares it is wiped with it.
    explicit SecretText(QString text) : text_(std::move(text)) {}
    ~SecretText() { wipeSecret(text_); }
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipeSecret(text_);
            text_ = std::move(other.text_);
            other.text_ = QString();
        }
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // What the calls that read it take.
    const QString& text() const { return text_; }

  private:
    QString text_;
};

// The UTF-8 of text, encoded straight into a buffer that wipes itself.
SecretBytes PLToSecretUtf8(QStringView text);
