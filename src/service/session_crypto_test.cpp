/*
 * Checks the hex, HMAC, framing and wiping helpers against fixed values worked out by hand or
 * published, so that both ends of a handshake can rely on the exact bytes.
 */
#include "service/session_crypto.h"

#include <gtest/gtest.h>

#include "common/session_contract.h"

namespace {

const QString kDigits = QStringLiteral("00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978");

TEST(SessionCryptoTest, HexRoundTripsAndWritesLowerCase) {
    // Upper-case input with lower-case output expected below covers both digit cases in one round
    // trip.
    const std::optional<QByteArray> bytes = PLFromHex(kDigits.toUpper());
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 32);
    EXPECT_EQ(static_cast<unsigned char>(bytes->at(0)), 0x00);
    // Byte 5 comes from digits 10 and 11, "55"; byte 31 comes from the last two, "78".
    EXPECT_EQ(static_cast<unsigned char>(bytes->at(5)), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(bytes->at(31)), 0x78);
    EXPECT_EQ(PLToHex(*bytes), kDigits);
}

TEST(SessionCryptoTest, FromHexTakesExactly64HexDigits) {
    const QString rejected[] = {
        QString(),
        kDigits.left(63),
        kDigits + QStringLiteral("0"),
        kDigits.left(63) + QStringLiteral("g"),
        QStringLiteral(" ") + kDigits.left(63),
        kDigits.left(62) + QStringLiteral("０0"),  // a full-width digit
    };
    // Covers empty, one short, one long, and three texts of the right length with one bad
    // character at either end or in the last pair.
    for (const QString& text : rejected) EXPECT_FALSE(PLFromHex(text)) << text.toStdString();
}

TEST(SessionCryptoTest, HmacIsHmacSha256) {
    // RFC 4231, test case 2.
    const QByteArray mac = PLHmac("Jefe", "what do ya want for nothing?");
    EXPECT_EQ(PLToHex(mac),
              QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

TEST(SessionCryptoTest, MessagePrefixesEachPartWithItsBigEndianLength) {
    // The -1 drops the literal's closing NUL, which is not part of the label. The 37 bytes left
    // give the prefix 0x25, and the nonce's 32 give 0x20.
    const QByteArray label(kHostProofLabel, sizeof(kHostProofLabel) - 1);
    const QByteArray nonce(32, '\x7f');
    const QByteArray framed = PLMessage({label, nonce, QByteArray()});
    EXPECT_EQ(framed, QByteArray("\x00\x00\x00\x25", 4) + label + QByteArray("\x00\x00\x00\x20", 4) + nonce +
                          QByteArray(4, '\0'));
    EXPECT_EQ(PLMessage({QByteArray(300, 'x')}).left(4), QByteArray("\x00\x00\x01\x2c", 4));
}

TEST(SessionCryptoTest, WipeZeroesTheSharedBufferItself) {
    QByteArray secret = *PLFromHex(kDigits);
    // Shares the buffer with secret instead of copying it. Had wipeSecret detached first, this
    // copy would still hold the key.
    const QByteArray sharer = secret;
    wipeSecret(secret);
    EXPECT_EQ(sharer, QByteArray(32, '\0'));
}

}  // namespace
