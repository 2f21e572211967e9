#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// The name of the core's key file for port in the session folder.
QString PLSessionKeyFileName(int64_t port);

// The key that a key file's bytes spell: 64 hex digits in ASCII, with white space around them; none for
// anything else. The caller wipes the bytes and the key.
std::optional<QByteArray> PLSessionKeyFromFile(QByteArrayView bytes);

// The 32-byte session key that the core on port wrote for this account, read afresh from its file once
// the session folder and the file have shown that only this account can have written them. None, with a
// short reason, otherwise. The caller wipes the key when it is done with it.
std::optional<QByteArray> readSessionKey(int64_t port, QString* reason);
