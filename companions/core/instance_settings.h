#pragma once

#include <QJsonObject>
#include <QString>

#include <mutex>
#include <optional>
#include <string>

#include "unreadable_file.h"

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

// The settings as stored in the data folder: read once at start, replaced whole on each save. Saves of
// every core on the folder share it, and a start waits for them to end before it reads it.
class SettingsStore {
  public:
    enum class Saved {
        saved,
        // The file found at start is still at its name: a save would replace it, so none is made.
        unreadableInPlace,
        noSpace,
        failed,
    };
    // A missing file gives empty settings. So does one that cannot be read, with the reason: it is kept
    // aside or left in place (see setAside), and unreadable() says which. Copies that a killed save left
    // are removed first.
    SettingsStore(std::string dataFolder, std::string* reason);
    InstanceSettings current() const;
    const std::optional<UnreadableFile>& unreadable() const { return unreadable_; }
    // Whatever the outcome but saved, the file is as it was.
    Saved save(const InstanceSettings& settings, std::string* reason);

  private:
    std::string dataFolder_;
    mutable std::mutex mutex_;
    InstanceSettings current_;
    std::optional<UnreadableFile> unreadable_;
};
