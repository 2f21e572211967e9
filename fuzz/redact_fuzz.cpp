// PLRedact on text from outside the host: nothing it is meant to mask survives it.
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/redact.h"
#include "property.h"

namespace {

constexpr std::array<const char*, 12> kNames = {"x-pelmora-token", "token",      "secret",      "password",
                                                "passphrase",      "credential", "private_key", "private-key",
                                                "apikey",          "api_key",    "api-key",     "privatekey"};
// How a name and its value are written: %1 is the name, %2 the value.
constexpr std::array<const char*, 7> kForms = {"%1=%2",   "%1: %2",  "\"%1\": \"%2\"", "'%1'='%2'",
                                               "%1 = %2", "%1:\t%2", "\"%1\":\"%2\""};
// Characters a secret may be made of, a few beyond ASCII among them.
const QString kSecretCharacters =
    QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/=_.-:@!#$%&*()~") +
    QString::fromUtf8("\u00e9\u5024\u0416");

}  // namespace

// The input: a name, its letters' case, the form and place of the credential, the secret's length, then
// the secret's characters and the text around it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t length = std::min<size_t>(1 + data[3] % 24, size - 4);
    const uint8_t* rest = data + 4 + length;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(rest), static_cast<qsizetype>(data + size - rest));

    // Whatever is left after a redaction is no longer credential-like: a second pass changes nothing.
    const QString redacted = PLRedact(text);
    require(PLRedact(redacted) == redacted, "a redacted text has nothing left to redact");

    // A credential written in any of the usual forms, anywhere in the text, does not survive.
    if (length == 0) return 0;
    QString name = QString::fromLatin1(kNames[data[0] % kNames.size()]);
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (data[1] >> (i % 8) & 1) name[i] = name[i].toUpper();
    }
    QString secret;
    for (size_t i = 0; i < length; ++i) secret += kSecretCharacters[data[4 + i] % kSecretCharacters.size()];
    const QString credential = QString::fromLatin1(kForms[data[2] % kForms.size()]).arg(name, secret);
    const qsizetype at = (data[2] / kForms.size()) % (text.size() + 1);
    const QString planted = text.left(at) + credential + QLatin1Char(' ') + text.mid(at);
    require(!PLRedact(planted).contains(credential), "a credential in the text is masked");
    return 0;
}
