#include "ui/machine_words.h"

QString PLMachineWords(QString text) {
#ifdef __APPLE__
    return text;
#else
    // The Japanese texts set the Latin word apart with spaces, or not at all; the Japanese word needs none.
    return text.replace(QStringLiteral("this Mac"), QStringLiteral("this computer"))
        .replace(QStringLiteral("この Mac "), QStringLiteral("このコンピュータ"))
        .replace(QStringLiteral("この Mac"), QStringLiteral("このコンピュータ"))
        .replace(QStringLiteral("このMac"), QStringLiteral("このコンピュータ"));
#endif
}
