/*
 * Swaps environment variables for the length of a scope and builds the session paths below a home
 * folder.
 */
#include "support/scoped_home.h"

#include <cstdlib>

#include "common/session_contract.h"

// NOLINTBEGIN(concurrency-mt-unsafe): a test changes its environment only between the steps it runs.
ScopedVariable::ScopedVariable(const char* name, const QString& value) : name_(name) {
    // Copied, since setenv may invalidate what getenv returned; an unset variable leaves previous_
    // empty, unlike one set to nothing.
    if (const char* previous = std::getenv(name)) previous_ = QByteArray(previous);
    ::setenv(name, value.toUtf8().constData(), 1);
}

// Uses the name_ pointer again, so the caller's string must still exist.
ScopedVariable::~ScopedVariable() {
    if (previous_) {
        ::setenv(name_, previous_->constData(), 1);
    } else {
        ::unsetenv(name_);
    }
}
// NOLINTEND(concurrency-mt-unsafe)

QString sessionFolderIn(const QString& home) {
    return home + "/" + kSessionFolder;
}

QString sessionKeyFileIn(const QString& home, int64_t port) {
    return sessionFolderIn(home) + "/" + kSessionKeyPrefix + QString::number(port) + kSessionKeySuffix;
}
