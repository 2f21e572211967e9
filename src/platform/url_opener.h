#pragma once

#include <QString>

#include <functional>

#include "common/wipe_secret.h"

// What opens an address in the user's browser: the system's (BrowserOpener), or a test's stand-in that
// keeps what it was handed. The host opens the Control Center through one.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;

    // Called on the main thread, never from within open(), once the opening has been judged: with an
    // empty text when the browser took the URL, else with a short lower-case reason. Not called for an
    // opening judged after a later one was: the later verdict stands.
    using Outcome = std::function<void(const QString& failure)>;

    // From the main thread. The URL is opened exactly as given; it may carry a secret in its fragment, so
    // it never goes on a command line, and it is handed over to be wiped once it has served. pageFolder
    // is this account's own, for what has to carry it.
    virtual void open(SecretText url, const QString& pageFolder, Outcome outcome) = 0;
};
