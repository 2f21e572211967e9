#pragma once

#include <QByteArray>
#include <QString>

// Overwrites the bytes that held a secret with zeros. It writes into the shared buffer itself rather
// than detaching, so no implicitly shared copy keeps the secret.
void wipeSecret(QByteArray& bytes);
void wipeSecret(QString& text);
