/*
 * Checks that wiping one QByteArray also zeroes the bytes seen through another that shares its
 * buffer.
 */
#include "common/wipe_secret.h"

#include <gtest/gtest.h>

namespace {

TEST(WipeSecretTest, WipeZeroesTheSharedBufferItself) {
    QByteArray secret =
        QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978");
    const QByteArray sharer = secret;
    wipeSecret(secret);
    EXPECT_EQ(sharer, QByteArray(32, '\0'));
}

}  // namespace
