#include "platform/browser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <optional>

#include "common/private_file.h"
#include "support/interactive_app.h"
#include "support/scoped_home.h"

namespace {

// The opener's verdict on each opening, where the desktop names no web browser and a stand-in xdg-open
// opens the page: the reasons that the host tells the user are these. Through the application's opener,
// which outlives the pages that it removes later.
TEST(BrowserOpener, JudgesEachOpeningByWhatTheOpenerDid) {
    struct Case {
        const char* name;
        QString opener;   // the stand-in xdg-open's script; none when there is none
        bool pageFolder;  // whether the page folder is there
        QString failure;  // the outcome, {folder} standing for the page folder; empty when the page was taken
    };
    const QString missing = QString::fromStdString(describeError(ENOENT));
    const std::vector<Case> cases = {
        {"an xdg-open that takes the page", "exit 0", true, {}},
        {"an xdg-open that fails", "exit 3", true, "xdg-open exited with status 3"},
        {"no xdg-open at all", {}, true, "xdg-open could not be started: " + missing},
        {"no page folder", "exit 0", false,
         "the redirect page could not be written: cannot open {folder}: " + missing},
    };
    UrlOpener& browser = interactiveApplication().browser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        const QString bin = scratch.filePath("bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        const ScopedVariable path("PATH", bin);
        // No web browser of the machine's is named.
        const ScopedVariable configFolders("XDG_CONFIG_DIRS", bin);
        const ScopedVariable dataFolders("XDG_DATA_DIRS", bin);
        const ScopedVariable dataHome("XDG_DATA_HOME", bin);
        const ScopedVariable configHome("XDG_CONFIG_HOME", bin);
        const QString folder = scratch.filePath("pages");
        if (c.pageFolder) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        if (!c.opener.isNull()) {
            QFile opener(bin + "/xdg-open");
            ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
            opener.write(("#!/bin/sh\n" + c.opener + "\n").toUtf8());
            opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        std::optional<QString> outcome;
        browser.open(SecretText("http://127.0.0.1:1/#pelmora-code=" + QString(64, 'a')), folder,
                     [&outcome](const QString& failure) { outcome = failure; });
        EXPECT_FALSE(outcome) << "the outcome comes on the main thread, after the opening returned";
        ASSERT_TRUE(settleUntil([&] { return outcome.has_value(); }, 10));
        EXPECT_EQ(*outcome, QString(c.failure).replace("{folder}", folder));
    }
}

}  // namespace
