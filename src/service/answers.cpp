#include "service/answers.h"

#include <QJsonDocument>

#include <algorithm>

#include "common/session_proof.h"
#include "common/wipe_secret.h"

namespace {

// The string member name of answer as 32 bytes, or none.
std::optional<Secret> hexMember(const QJsonObject& answer, const QString& name) {
    const QJsonValue value = answer.value(name);
    if (!value.isString()) return std::nullopt;
    // The code's digits are a secret too.
    const SecretText digits(value.toString());
    return PLFromHex(PLToSecretUtf8(digits.text()).text());
}

}  // namespace

std::optional<QJsonObject> PLAnswerObject(QByteArrayView body) {
    QJsonParseError parseError{};
    // Read in place: the body may hold a code, and a copy would not be wiped.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), body.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

bool PLIsOwnHealth(const QJsonObject& answer, const QString& version) {
    const QJsonValue statusMember = answer.value(QStringLiteral("status"));
    if (!statusMember.isString() || statusMember.toString() != QLatin1String("ok")) return false;
    const QJsonValue versionMember = answer.value(QStringLiteral("os_version"));
    if (!versionMember.isString() || versionMember.toString() != version) return false;
    const QJsonValue localOnly = answer.value(QStringLiteral("localhost_only"));
    // Only the boolean counts: a 1 or a "true" string is not this core's answer.
    return localOnly.isBool() && localOnly.toBool();
}

std::optional<PLCodeAnswer> PLReadCodeAnswer(const std::optional<QJsonObject>& answer) {
    if (!answer) return std::nullopt;
    std::optional<Secret> code = hexMember(*answer, QStringLiteral("code"));
    const std::optional<Secret> proof = hexMember(*answer, QStringLiteral("proof"));
    if (!code || !proof) return std::nullopt;
    PLCodeAnswer read{std::move(*code), {}};
    std::copy(proof->begin(), proof->end(), read.proof.begin());
    return read;
}

PLProvisioningAnswer PLReadProvisioningAnswer(const std::optional<QJsonObject>& answer) {
    // Without an answer the member is a default QJsonValue, which is null and not a string, so it
    // takes the same path as a missing member.
    const QJsonValue stateMember = answer ? answer->value(QStringLiteral("state")) : QJsonValue();
    const QJsonValue accountMember = answer ? answer->value(QStringLiteral("account")) : QJsonValue();
    return {stateMember.isString() ? stateMember.toString() : QString(),
            accountMember.isString() ? accountMember.toString() : QStringLiteral("")};
}
