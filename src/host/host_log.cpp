#include "host/host_log.h"

void HostLog::write(const QString& message) {
    const QString path = path_.get();
    if (path.isNull()) return;
    // A log that cannot be written to drops the line; what is wrong with the file is said once.
    const QByteArray text = message.toUtf8();
    writer_.write(path.toStdString(), {text.constData(), static_cast<size_t>(text.size())});
}
