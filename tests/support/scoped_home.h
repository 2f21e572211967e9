#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Points HOME at folder for as long as it lives, then puts back what was there.
class ScopedHome {
  public:
    explicit ScopedHome(const QString& folder);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    std::optional<QByteArray> previous_;
};

// The session folder below home, and the key file of port in it.
QString sessionFolderIn(const QString& home);
QString sessionKeyFileIn(const QString& home, int64_t port);
