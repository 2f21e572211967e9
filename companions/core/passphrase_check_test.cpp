// The waits after wrong passphrases, on clocks of the test's own: every step up to the cap without
// waiting for one of them.
#include "passphrase_check.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <string>
#include <string_view>
#include <thread>

#include "common/credential_record.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRight = "correct horse battery staple 42";
constexpr std::string_view kWrong = "not the passphrase at all, sorry";

// A hash of the right passphrase at libsodium's lowest cost, so that each check takes microseconds.
std::string cheapHash() {
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    EXPECT_EQ(crypto_pwhash_str(hash.data(), kRight.data(), kRight.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    return hash.data();
}

// Clocks that move only when the test moves them.
struct Clocks {
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall{std::chrono::seconds(1'800'000'000)};

    PassphraseClocks given() {
        return {[this] { return steady; }, [this] { return wall; }};
    }
    void pass(std::chrono::milliseconds time) {
        steady += time;
        wall += time;
    }
};

class PassphraseCheckTest : public testing::Test {
  protected:
    PassphraseCheckTest() { QDir().mkpath(QString::fromStdString(credentialFolder(folder()))); }
    std::string folder() const { return dir_.path().toStdString(); }
    QString failuresFile() const {
        return QString::fromStdString(credentialFolder(folder()) + "/" + kWrongPassphrasesFileName);
    }

    const std::string hash_ = cheapHash();
    QTemporaryDir dir_;
    CoreLog log_{dir_.filePath("core.log").toStdString()};
    Clocks clocks_;
};

PassphraseCheck::Verdict check(PassphraseCheck& passphrases, std::string_view text, int* retryAfter) {
    return passphrases.check({text.data(), text.size()}, retryAfter);
}

TEST_F(PassphraseCheckTest, AfterFiveWrongEachWaitDoublesFromOneSecondUpToFifteenMinutes) {
    PassphraseCheck passphrases(hash_, folder(), log_, clocks_.given());
    struct Step {
        int wrongInARow;
        int wait;  // seconds before the next attempt is checked; 0: at once
    };
    const Step steps[] = {{1, 0},    {2, 0},    {3, 0},    {4, 0},    {5, 1},    {6, 2},
                          {7, 4},    {8, 8},    {9, 16},   {10, 32},  {11, 64},  {12, 128},
                          {13, 256}, {14, 512}, {15, 900}, {16, 900}, {17, 900}, {30, 900}};
    int wrong = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.wrongInARow);
        int retryAfter = -1;
        // Up to the step's count; between steps that it leaves out, past the longest wait.
        while (wrong < step.wrongInARow) {
            ASSERT_EQ(check(passphrases, kWrong, &retryAfter), PassphraseCheck::Verdict::Wrong);
            ++wrong;
            if (wrong < step.wrongInARow) clocks_.pass(900s);
        }
        // No time passes: the next step's first wrong one is checked at once.
        if (step.wait == 0) continue;
        // Locked for the whole wait, the right passphrase too, and the seconds left rounded up.
        ASSERT_EQ(check(passphrases, kRight, &retryAfter), PassphraseCheck::Verdict::Locked);
        EXPECT_EQ(retryAfter, step.wait);
        clocks_.pass(std::chrono::seconds(step.wait) - 1ms);
        ASSERT_EQ(check(passphrases, kRight, &retryAfter), PassphraseCheck::Verdict::Locked);
        EXPECT_EQ(retryAfter, 1);
        clocks_.pass(1ms);
    }
    // Once a wait is over the right passphrase is taken, and the count starts again.
    int retryAfter = -1;
    EXPECT_EQ(check(passphrases, kRight, &retryAfter), PassphraseCheck::Verdict::Right);
    for (int attempt = 1; attempt <= 4; ++attempt)
        EXPECT_EQ(check(passphrases, kWrong, &retryAfter), PassphraseCheck::Verdict::Wrong) << attempt;
    EXPECT_EQ(check(passphrases, kRight, &retryAfter), PassphraseCheck::Verdict::Right);
}

TEST_F(PassphraseCheckTest, TheWaitOutlastsARestartMeasuredFromTheLastWrongOne) {
    struct Case {
        const char* name;
        std::chrono::seconds wallBetween;  // the wall clock's move from the last wrong one to the start
        int wrongInARow;
        int wait;  // what is left at the start; 0: none
    };
    const Case cases[] = {
        {"four wrong make no wait", 0s, 4, 0},
        {"seven make four seconds, one of them gone", 1s, 7, 3},
        {"all of it gone", 4s, 7, 0},
        {"the wall clock set back: never more than the wait", -3600s, 7, 4},
        {"the cap", 60s, 20, 840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(failuresFile());
        {
            PassphraseCheck before(hash_, folder(), log_, clocks_.given());
            int retryAfter = -1;
            for (int wrong = 1; wrong <= c.wrongInARow; ++wrong) {
                ASSERT_EQ(check(before, kWrong, &retryAfter), PassphraseCheck::Verdict::Wrong);
                if (wrong < c.wrongInARow) clocks_.pass(900s);
            }
        }
        struct stat info {};
        ASSERT_EQ(::stat(failuresFile().toLocal8Bit().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The core starts again: its steady clock begins anew, the wall clock has moved on.
        clocks_.steady += std::chrono::hours(1);
        clocks_.wall += c.wallBetween;
        PassphraseCheck after(hash_, folder(), log_, clocks_.given());
        int retryAfter = -1;
        if (c.wait == 0) {
            EXPECT_EQ(check(after, kRight, &retryAfter), PassphraseCheck::Verdict::Right);
            continue;
        }
        EXPECT_EQ(check(after, kRight, &retryAfter), PassphraseCheck::Verdict::Locked);
        EXPECT_EQ(retryAfter, c.wait);
        clocks_.pass(std::chrono::seconds(c.wait));
        EXPECT_EQ(check(after, kRight, &retryAfter), PassphraseCheck::Verdict::Right);
    }
}

TEST_F(PassphraseCheckTest, AKeptCountThatCannotBeReadStartsFromZero) {
    for (const char* text : {"", "5\n", "5 x\n", "-1 1800000000\n", "5 1800000000", "5 1800000000\nmore"}) {
        SCOPED_TRACE(text);
        QFile file(failuresFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        PassphraseCheck passphrases(hash_, folder(), log_, clocks_.given());
        int retryAfter = -1;
        for (int wrong = 1; wrong <= 4; ++wrong)
            EXPECT_EQ(check(passphrases, kWrong, &retryAfter), PassphraseCheck::Verdict::Wrong) << wrong;
        EXPECT_EQ(check(passphrases, kRight, &retryAfter), PassphraseCheck::Verdict::Right);
    }
}

TEST_F(PassphraseCheckTest, TwoGuessesAtOnceAreOneCheckAndOneRefusal) {
    PassphraseCheck passphrases(hash_, folder(), log_, clocks_.given());
    int retryAfter = -1;
    for (int wrong = 1; wrong <= 4; ++wrong)
        ASSERT_EQ(check(passphrases, kWrong, &retryAfter), PassphraseCheck::Verdict::Wrong);
    std::array<PassphraseCheck::Verdict, 2> verdicts{};
    std::array<int, 2> waits{};
    {
        std::thread other([&] { verdicts[1] = check(passphrases, kWrong, &waits[1]); });
        verdicts[0] = check(passphrases, kWrong, &waits[0]);
        other.join();
    }
    const int checked = verdicts[0] == PassphraseCheck::Verdict::Wrong ? 0 : 1;
    EXPECT_EQ(verdicts[checked], PassphraseCheck::Verdict::Wrong);
    // Refused unchecked: during the other's check, or after it under the wait that it made.
    const PassphraseCheck::Verdict refused = verdicts[1 - checked];
    EXPECT_TRUE(refused == PassphraseCheck::Verdict::Busy || refused == PassphraseCheck::Verdict::Locked)
        << static_cast<int>(refused);
    // Five checked: one second, where six would have made two.
    EXPECT_EQ(check(passphrases, kRight, &retryAfter), PassphraseCheck::Verdict::Locked);
    EXPECT_EQ(retryAfter, 1);
}

}  // namespace
