#pragma once

#include <QJsonObject>
#include <QString>

#include <mutex>
#include <string>

// The instance's own settings, a small document in the data folder that the Control Center shows and
// changes: a display name and a note.
struct InstanceSettings {
    QString displayName;
    QString note;

    QJsonObject toJson() const;
    // The settings that a JSON object describes; false with a reason when a member is missing, not a
    // string, not valid Unicode, too long or holds control characters.
    static bool fromJson(const QJsonObject& object, InstanceSettings* settings, std::string* reason);
};

// The settings as stored in the data folder: read once at start, replaced whole on each save.
class SettingsStore {
  public:
    // A missing file gives empty settings; an unreadable one too, with the reason.
    SettingsStore(std::string dataFolder, std::string* reason);
    InstanceSettings current() const;
    bool save(const InstanceSettings& settings, std::string* reason);

  private:
    std::string dataFolder_;
    mutable std::mutex mutex_;
    InstanceSettings current_;
};
