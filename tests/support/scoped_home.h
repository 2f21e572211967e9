#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Sets an environment variable of this process for as long as it lives, then puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const QString& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<QByteArray> previous_;
};

// Points HOME at folder for as long as it lives.
class ScopedHome : public ScopedVariable {
  public:
    explicit ScopedHome(const QString& folder) : ScopedVariable("HOME", folder) {}
};

// The session folder below home, and the key file of port in it.
QString sessionFolderIn(const QString& home);
QString sessionKeyFileIn(const QString& home, int64_t port);
