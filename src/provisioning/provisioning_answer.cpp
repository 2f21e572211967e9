/*
 * Turns one member of a command's JSON output into text, with a fixed word when it is missing.
 */
#include "provisioning/provisioning_answer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

QString PLFingerprintIn(QByteArrayView output) {
    const QJsonDocument document = QJsonDocument::fromJson(output.toByteArray());
    if (!document.isObject() || !document.object().contains(QStringLiteral("fingerprint"))) {
        return QStringLiteral("unknown");
    }
    const QJsonValue value = document.object().value(QStringLiteral("fingerprint"));
    if (value.isString()) return value.toString();
    // The array gives a bare value a document to be serialized in: 12 becomes [12], and cutting
    // the brackets leaves 12.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}
