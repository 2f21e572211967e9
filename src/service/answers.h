#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "common/session_proof.h"

// What the host takes from the answers of the program on the port. Each reader keeps only what has exactly
// the expected form: these bytes come from outside the host.

// The JSON object that a body holds; none for any other body.
std::optional<QJsonObject> PLAnswerObject(QByteArrayView body);

// Whether a /health answer is that of a core of this version that serves only the loopback address.
bool PLIsOwnHealth(const QJsonObject& answer, const QString& version);

// The session code and the core's proof in a /session/code answer: 32 bytes each, from 64 hex digits.
struct PLCodeAnswer {
    Secret code;
    Proof proof;
};
std::optional<PLCodeAnswer> PLReadCodeAnswer(const std::optional<QJsonObject>& answer);

// The state and the account in an /instance/provisioning answer: the state is null and the account
// empty where the member is missing or not a string.
struct PLProvisioningAnswer {
    QString state;
    QString account;
};
PLProvisioningAnswer PLReadProvisioningAnswer(const std::optional<QJsonObject>& answer);
