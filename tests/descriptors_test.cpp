// Descriptors that whoever started the host left open, without close-on-exec, stay with the host: the
// long-lived core it starts gets its standard three and what it opens itself, nothing of the shell's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include <array>

#include "support/host_bundle.h"

namespace {

// Where each descriptor of a process leads.
QStringList descriptorTargets(pid_t pid) {
    QStringList targets;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& name :
         QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        std::array<char, 4096> target{};
        const ssize_t length =
            ::readlink((folder + "/" + name).toUtf8().constData(), target.data(), target.size() - 1);
        if (length > 0) targets << name + " -> " + QString::fromUtf8(target.data(), length);
    }
    return targets;
}

TEST(Descriptors, TheCoreInheritsNoneOfTheDescriptorsTheHostWasStartedWith) {
    HostBundle bundle;
    bundle.useRealCompanions();
    const long port = freeLoopbackPort();
    const QString stray = bundle.root() + "/stray";
    writeScript(stray, "held open by the shell that starts the host\n");
    HostProcess host(bundle, {"PELMORA_PORT=" + QString::number(port)}, "/bin/bash",
                     {"-c", "exec 10<\"$1\" 251<\"$1\"; exec \"$0\"", bundle.host(), stray});
    ASSERT_TRUE(host.waitForLog("opening ", 20)) << host.standardError();
    ASSERT_TRUE(descriptorTargets(host.pid()).filter(QFileInfo(stray).canonicalFilePath()).size() == 2)
        << "the host itself holds both: " << descriptorTargets(host.pid()).join(", ").toStdString();

    const pid_t core = ownedCorePids(bundle).value(0).toInt();
    ASSERT_GT(core, 0);
    const QStringList targets = descriptorTargets(core);
    EXPECT_FALSE(targets.isEmpty());
    EXPECT_TRUE(targets.filter(QFileInfo(stray).canonicalFilePath()).isEmpty())
        << targets.join(", ").toStdString();
}

}  // namespace
