#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The text of bytes that are valid UTF-8 as a whole; none for anything else (no partial text).
std::optional<QString> decodeUtf8Strictly(const QByteArray& bytes);
