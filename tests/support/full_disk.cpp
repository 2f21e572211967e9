/*
 * Mounts a small tmpfs over a folder and writes blocks to it until one fails, so that later writes
 * there find no room.
 */
#include "support/full_disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

FullDisk::FullDisk(const QString& folder, Filled filled) : folder_(folder) {
    if (::geteuid() != 0) {
        problem_ = "mounting a small file system needs root";
        return;
    }
    if (::mount("tmpfs", folder_.toUtf8().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
        0) {
        problem_ =
            QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
    if (filled == Filled::atOnce) fill();
}

FullDisk::~FullDisk() {
    // A lazy unmount succeeds even while a file in the folder is still open.
    if (mounted_) ::umount2(folder_.toUtf8().constData(), MNT_DETACH);
}

void FullDisk::fill() {
    QFile filler(folder_ + "/filler");
    if (!filler.open(QIODevice::WriteOnly)) problem_ = "cannot fill the small file system";
    const QByteArray block(4096, 'f');
    // QFile buffers its writes, so it is the flush that shows when a block no longer fits.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}
