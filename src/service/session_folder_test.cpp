/*
 * Checks which home folder the session folder is built on, with expected paths taken from HOME or
 * from the current user's password entry.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "service/session_folder.h"
#include "support/scoped_home.h"

namespace {

TEST(SessionFolder, HomeIsAnAbsoluteHomeVariableOrElseThePasswordEntry) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const QString fromPasswordEntry =
        QString::fromUtf8(entry->pw_dir) + "/Library/Application Support/com.pelmora.Pelmora";
    // An empty or relative HOME must not be used: the path would then depend on the working
    // directory.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"/tmp/someone", "/tmp/someone/Library/Application Support/com.pelmora.Pelmora"},
        {"", fromPasswordEntry},
        {"relative/home", fromPasswordEntry},
    };
    for (const auto& [home, folder] : cases) {
        SCOPED_TRACE(home);
        ScopedHome scoped{QString::fromUtf8(home)};
        QString reason;
        // "none" matches no expected folder, so a missing path fails here with a readable message
        // instead of a bad dereference.
        EXPECT_EQ(PLSessionFolderPath(&reason).value_or("none"), folder);
        EXPECT_TRUE(reason.isEmpty());
    }
}

}  // namespace
