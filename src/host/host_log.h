#pragma once

#include <QString>

#include "common/log_file.h"
#include "platform/locked.h"

// The host's own log: "<timestamp> host: <message>" lines appended to the file the settings name.
// Until they name one, lines are dropped. From any thread; lines never interleave.
class HostLog {
  public:
    void setPath(const QString& path) { path_.set(path); }
    // Null while no file is named.
    QString path() const { return path_.get(); }
    void write(const QString& message);

  private:
    Locked<QString> path_;
    LogWriter writer_{"host"};
};
