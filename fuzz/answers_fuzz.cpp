// The JSON answers that the host reads from the program on its port and from the provisioning command.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cstdint>

#include "common/session_proof.h"
#include "property.h"
#include "provisioning/provisioning_answer.h"
#include "service/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(data, static_cast<qsizetype>(size));
    const std::optional<QJsonObject> answer = PLAnswerObject(body);

    // Health: only the exact members of this version's core count.
    if (answer && PLIsOwnHealth(*answer, QStringLiteral("0.4.0"))) {
        require(answer->value(QStringLiteral("status")) == QJsonValue(QStringLiteral("ok")) &&
                    answer->value(QStringLiteral("os_version")) == QJsonValue(QStringLiteral("0.4.0")) &&
                    answer->value(QStringLiteral("localhost_only")) == QJsonValue(true),
                "a healthy answer has exactly the core's members");
        require(!PLIsOwnHealth(*answer, QStringLiteral("0.4.1")), "another version's core is not this one");
    }

    // The code answer: two members of 64 hex digits each, which are the bytes taken.
    if (const std::optional<PLCodeAnswer> code = PLReadCodeAnswer(answer)) {
        require(
            PLToHex(code->code) == answer->value(QStringLiteral("code")).toString().toLower().toStdString() &&
                PLToHex(code->proof) ==
                    answer->value(QStringLiteral("proof")).toString().toLower().toStdString(),
            "code and proof are the answer's digits");
    }

    // Provisioning: a member that is not a string is no state and no account.
    const PLProvisioningAnswer provisioning = PLReadProvisioningAnswer(answer);
    const QJsonValue state = answer ? answer->value(QStringLiteral("state")) : QJsonValue();
    const QJsonValue account = answer ? answer->value(QStringLiteral("account")) : QJsonValue();
    require(state.isString() ? provisioning.state == state.toString() : provisioning.state.isNull(),
            "the state is the string member or none");
    require(!provisioning.account.isNull() &&
                provisioning.account == (account.isString() ? account.toString() : QString()),
            "the account is the string member or empty");

    // The fingerprint is the member as it stands: a string, or the member's JSON that reads back as it.
    const QString fingerprint = PLFingerprintIn(body);
    const QJsonValue member = answer ? answer->value(QStringLiteral("fingerprint")) : QJsonValue();
    if (!answer || !answer->contains(QStringLiteral("fingerprint"))) {
        require(fingerprint == QStringLiteral("unknown"), "no fingerprint member is unknown");
    } else if (member.isString()) {
        require(fingerprint == member.toString(), "a string fingerprint is shown as it is");
    } else {
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + fingerprint.toUtf8() + "]");
        require(wrapped.isArray() && wrapped.array().size() == 1 && wrapped.array().at(0) == member,
                "another fingerprint is shown as its JSON");
    }
    return 0;
}
