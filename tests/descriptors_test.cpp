// Descriptors that whoever started the host left open, without close-on-exec, stay with the host: the
// long-lived core it starts gets its standard three and what it opens itself, nothing of the shell's.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "support/file_facts.h"
#include "support/host_bundle.h"

namespace {

// Each process lists its own descriptors: the host and the core keep their memory private, so only
// root could read their /proc entries from outside.
QStringList descriptorsListedIn(const QString& listing) {
    return QString::fromStdString(readAll(listing)).split('\n', Qt::SkipEmptyParts);
}

TEST(Descriptors, TheCoreInheritsNoneOfTheDescriptorsTheHostWasStartedWith) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    const QString stray = bundle.root() + "/stray";
    writeScript(stray, "held open by the shell that starts the host\n");
    const QString strayPath = QFileInfo(stray).canonicalFilePath();
    const QString shellListing = bundle.root() + "/shell-descriptors";
    const QString runnerListing = bundle.root() + "/runner-descriptors";
    // The runner that the host starts in mode "core" lists what it was given, then becomes the real
    // runner, which becomes the core with the same descriptors.
    ASSERT_TRUE(QFile::rename(bundle.macos() + "/pelmora", bundle.macos() + "/pelmora-itself"));
    writeScript(bundle.macos() + "/pelmora",
                "#!/bin/sh\n"
                "if [ \"$PELMORA_RUNNER_MODE\" = core ]; then ls -l /proc/$$/fd > '" +
                    runnerListing.toUtf8() +
                    "'; fi\n"
                    "exec \"$0-itself\"\n");
    HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(port)}, "/bin/bash",
                     {"-c", "exec 10<\"$1\" 251<\"$1\"; ls -l /proc/$$/fd > \"$2\"; exec \"$0\"",
                      bundle.host(), stray, shellListing});
    ASSERT_TRUE(host.waitForLog("opening ", 20)) << host.standardError();
    ASSERT_EQ(descriptorsListedIn(shellListing).filter(strayPath).size(), 2)
        << "the host starts with both: " << descriptorsListedIn(shellListing).join(", ").toStdString();

    const QStringList given = descriptorsListedIn(runnerListing);
    EXPECT_FALSE(given.filter("/dev/null").isEmpty()) << given.join(", ").toStdString();
    EXPECT_TRUE(given.filter(strayPath).isEmpty()) << given.join(", ").toStdString();
    EXPECT_TRUE(acceptsConnections(port)) << "the core itself started";
}

}  // namespace
