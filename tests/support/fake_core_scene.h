#pragma once

#include <QStringList>

#include "support/host_bundle.h"

// What most black-box tests of an interactive host start from: a bundle whose runner names a fake core
// with a write key on a free loopback port, that core already running there, and the environment of an
// interactive host with a browser stand-in. A test asserts core.listening() before it relies on it.
struct FakeCoreScene {
    FakeCoreScene();

    HostBundle bundle;
    const long port;
    FakeCore core;
    QStringList environment;
};
