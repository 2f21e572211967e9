/*
 * Checks that wiping, destroying or assigning over a secret zeroes the buffer itself. QString
 * copies share their buffer, so a second QString made beforehand still sees it afterwards and
 * shows the zeros. Moves and the UTF-8 form are checked too.
 */
#include "common/wipe_secret.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible_v<SecretText> && !std::is_copy_assignable_v<SecretText>);

TEST(WipeSecretTest, WipeZeroesTheSharedBufferItself) {
    QString secret = QStringLiteral("001b9bc30549d668bcd1ddbd5dce4776d2bd26bbdd2efb8b0350b9b5e3511b2c");
    // The literal lies in read-only storage, which wipeSecret leaves alone; detaching gives the
    // text a writable buffer, which sharer then shares.
    secret.detach();
    const QString sharer = secret;
    wipeSecret(secret);
    EXPECT_EQ(sharer, QString(64, QChar(0)));
}

// A sharer keeps the holder's buffer alive past it, so what the holder left in it can be read.
TEST(SecretTextTest, WipesItsBufferWhenItGoes) {
    const QString sharer(40, QLatin1Char('k'));
    { const SecretText held(sharer); }
    EXPECT_EQ(sharer, QString(40, QChar(0)));
}

TEST(SecretTextTest, MovingHandsTheBufferOverAndLeavesTheSourceEmpty) {
    const QString sharer(40, QLatin1Char('p'));
    SecretText source(sharer);
    SecretText moved(std::move(source));
    // What a move leaves is what is tested.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_TRUE(source.text().isNull());
    EXPECT_EQ(moved.text().constData(), sharer.constData()) << "handed over, not copied";

    const QString earlier(30, QLatin1Char('e'));
    SecretText assigned(earlier);
    // The target's old buffer has to be wiped before the new one replaces it, or earlier would
    // still read as 30 letters.
    assigned = std::move(moved);
    EXPECT_EQ(earlier, QString(30, QChar(0))) << "what the target held before is wiped";
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_TRUE(moved.text().isNull());
    EXPECT_EQ(assigned.text(), QString(40, QLatin1Char('p')));
}

// The samples cover no text at all and characters of one to four UTF-8 bytes; the key emoji is a
// surrogate pair in the QString.
TEST(SecretTextTest, ItsUtf8IsQtsUtf8) {
    for (const QString& text :
         {QString(), QStringLiteral("correct horse"), QStringLiteral("パスフレーズ – ünïcode 🔑")}) {
        EXPECT_EQ(PLToSecretUtf8(text).text(), text.toUtf8().toStdString()) << text.toStdString();
    }
}

}  // namespace
