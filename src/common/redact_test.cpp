/*
 * Compares PLRedact's output with the exact text expected, both for values that must be masked and
 * for text that must stay as it is, then calls it from two threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/redact.h"

namespace {

TEST(Redact, MasksCredentialLikeValues) {
    // The name, separator and opening quote are kept and only the value is replaced:
    // "token=abc,next=1" stops at the comma. "secret_key=abc" stays, as "_key" stands between the
    // known word and the "=", and "token=" stays because it has no value. The ideographic space
    // U+3000 counts as white space before a value.
    const std::vector<std::pair<QString, QString>> cases = {
        {R"({"password": "hunter2"})", R"({"password": "[redacted]"})"},
        {"token=abc,next=1", "token=[redacted],next=1"},
        {"secret=abc;rest", "secret=[redacted];rest"},
        {"passphrase=abc}", "passphrase=[redacted]}"},
        {"TOKEN: abc", "TOKEN: [redacted]"},
        {"x-pelmora-token: abc def", "x-pelmora-token: [redacted] def"},
        {"accessToken=abc", "accessToken=[redacted]"},
        {"api-key=1 api_key=2 apikey=3", "api-key=[redacted] api_key=[redacted] apikey=[redacted]"},
        {"private-key=1 private_key=2 privatekey=3",
         "private-key=[redacted] private_key=[redacted] privatekey=[redacted]"},
        {"secret_key=abc", "secret_key=abc"},
        {"credential=\n  abc\nnext", "credential=\n  [redacted]\nnext"},
        {"token=", "token="},
        {"token=   ", "token=   "},
        {"token='abc' password = \"x y\"", "token='[redacted]' password = \"[redacted] y\""},
        {"nothing to hide here", "nothing to hide here"},
        {QString::fromUtf8("token:\u3000値"), QString::fromUtf8("token:\u3000[redacted]")},
        // A lone half of a surrogate pair, as a JSON escape can make one.
        {QChar(0xd800) + QStringLiteral(" token=abc"), QChar(0xfffd) + QStringLiteral(" token=[redacted]")},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(PLRedact(input), expected) << input.toStdString();
    }
}

TEST(Redact, IsSafeFromTwoThreadsAtOnce) {
    QString first;
    QString second;
    std::thread other([&] { first = PLRedact("token=1"); });
    second = PLRedact("secret=2");
    // Joined before first is read, so the strings themselves are never shared between running
    // threads.
    other.join();
    EXPECT_EQ(first, "token=[redacted]");
    EXPECT_EQ(second, "secret=[redacted]");
}

}  // namespace
