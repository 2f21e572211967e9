#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Two lower-case hex digits per byte.
QString PLToHex(QByteArrayView bytes);
// The 32 bytes that exactly 64 hex digits (either case) stand for; none for any other text.
std::optional<QByteArray> PLFromHex(QStringView text);
// HMAC-SHA-256 of message under key: 32 bytes.
QByteArray PLHmac(const QByteArray& key, const QByteArray& message);
// Each part preceded by its length as 4 bytes, big-endian, so no two lists frame to the same bytes.
QByteArray PLMessage(const QList<QByteArray>& parts);

// Overwrites the bytes that held a secret with zeros. It writes into the shared buffer itself rather
// than detaching, so no implicitly shared copy keeps the secret.
void wipeSecret(QByteArray& bytes);
void wipeSecret(QString& text);
