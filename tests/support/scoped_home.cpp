#include "support/scoped_home.h"

#include <cstdlib>

#include "service/session_contract.h"

// NOLINTBEGIN(concurrency-mt-unsafe): a test changes HOME only between the steps it runs.
ScopedHome::ScopedHome(const QString& folder) {
    if (const char* home = std::getenv("HOME")) previous_ = QByteArray(home);
    ::setenv("HOME", folder.toUtf8().constData(), 1);
}

ScopedHome::~ScopedHome() {
    if (previous_) {
        ::setenv("HOME", previous_->constData(), 1);
    } else {
        ::unsetenv("HOME");
    }
}
// NOLINTEND(concurrency-mt-unsafe)

QString sessionFolderIn(const QString& home) {
    return home + "/" + kSessionFolder;
}

QString sessionKeyFileIn(const QString& home, int64_t port) {
    return sessionFolderIn(home) + "/" + kSessionKeyPrefix + QString::number(port) + kSessionKeySuffix;
}
