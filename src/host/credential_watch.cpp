// A credential stored while the host runs (pelmora --set-up-write-access, or pelmo in a terminal) is taken
// as one that the sheet stored: the core that the host started is restarted so that it reads it.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>

#include "common/credential_record.h"
#include "host/host.h"
#include "platform/main_queue.h"

namespace {

// A new credential is a new file (pelmo renames a fresh one into place), so its identity tells one
// credential from the next without reading it.
CredentialIdentity credentialIdentityAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    return {.present = true,
            .device = info.st_dev,
            .inode = info.st_ino,
            .size = info.st_size,
            .changedSeconds = info.st_ctim.tv_sec,
            .changedNanoseconds = info.st_ctim.tv_nsec};
}

}  // namespace

CredentialIdentity PLHost::storedCredential() const {
    return credentialIdentityAt(credentialPath(road_.settings().dataPath.toStdString()));
}

void PLHost::noteCredentialTaken() {
    takenCredential_.set(storedCredential());
}

void PLHost::watchCredential() {
    const QString dataFolder = road_.settings().dataPath;
    const QString folder = QString::fromStdString(credentialFolder(dataFolder.toStdString()));
    postToMain([weak = weak_from_this(), dataFolder, folder] {
        const std::shared_ptr<PLHost> host = weak.lock();
        QCoreApplication* app = QCoreApplication::instance();
        if (!host || app == nullptr) return;
        if (!host->credentialWatcher_) {
            // The application's, so that it goes with the application on the main thread.
            host->credentialWatcher_ = new QFileSystemWatcher(app);
            QObject::connect(host->credentialWatcher_, &QFileSystemWatcher::directoryChanged, app,
                             [weak, dataFolder, folder](const QString&) {
                                 const std::shared_ptr<PLHost> host = weak.lock();
                                 if (!host) return;
                                 // The credentials' folder may have come only now, in the data folder.
                                 if (QDir(folder).exists()) host->credentialWatcher_->addPath(folder);
                                 host->onWork([](PLHost& self) { self.credentialMayHaveChanged(); });
                             });
        }
        const QStringList watched = host->credentialWatcher_->directories();
        if (!watched.isEmpty()) host->credentialWatcher_->removePaths(watched);
        for (const QString& path : {dataFolder, folder}) {
            if (QDir(path).exists()) host->credentialWatcher_->addPath(path);
        }
    });
}

void PLHost::credentialMayHaveChanged() {
    const CredentialIdentity stored = storedCredential();
    if (stored == takenCredential_.get()) return;
    takenCredential_.set(stored);
    // Without a core, or while one starts, the next core reads it anyway.
    if (!stored.present || road_.core().ownership() == CoreOwnership::none) return;
    QFile file(QString::fromStdString(credentialPath(road_.settings().dataPath.toStdString())));
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.read(qint64{64} * 1024) : QByteArray();
    log(QStringLiteral("a new write-access credential was stored"));
    provisioningSucceeded(QString::fromStdString(credentialFingerprint(text.toStdString())));
}
