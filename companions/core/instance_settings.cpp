#include "instance_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>

#include <cerrno>

#include "common/private_file.h"

namespace {

constexpr char kFileName[] = "settings.json";
// Both limits count code points, and fromJson() repeats the numbers in its message, so change them
// together.
constexpr qsizetype kLongestName = 100;
constexpr qsizetype kLongestNote = 2000;
// Twice the longest settings in the longest escaped form, so any settings that were saved fit.
constexpr size_t kLargestFile = size_t{64} * 1024;

// Counts code points, so that a name in any script has the same room.
qsizetype characters(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character outside the basic plane takes two QChars; skipping the low half counts it
        // once, so "a" and an emoji, three QChars, count as 2.
        if (!text.at(i).isLowSurrogate()) ++count;
    }
    return count;
}

bool hasControlCharacters(const QString& text, bool allowLineBreaks) {
    for (const QChar c : text) {
        // A carriage return is not let through, so a note with Windows line ends is refused.
        if (allowLineBreaks && (c == u'\n' || c == u'\t')) continue;
        if (c.category() == QChar::Other_Control) return true;
    }
    return false;
}

// The settings file's bytes: unlike a key's, they may be readable by others, as a copy put back may be.
PrivateRead readSmallFile(int folder, QByteArray* bytes, std::string* reason) {
    const int file = ::openat(folder, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        if (errno != ENOENT) *reason = "it cannot be opened: " + describeError(errno);
        return PrivateRead::notOpened;
    }
    struct stat info {};
    PrivateRead outcome = PrivateRead::refused;
    std::string text;
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<size_t>(info.st_size) > kLargestFile) {
        *reason = "it is not a regular file of the expected size";
    } else if (readAtMost(file, kLargestFile, &text, reason)) {
        outcome = PrivateRead::read;
        *bytes = QByteArray::fromStdString(text);
    } else {
        outcome = PrivateRead::unreadable;
    }
    ::close(file);
    return outcome;
}

}  // namespace

QJsonObject InstanceSettings::toJson() const {
    return {{QStringLiteral("display_name"), displayName}, {QStringLiteral("note"), note}};
}

bool InstanceSettings::fromJson(const QJsonObject& object, InstanceSettings* settings, std::string* reason) {
    const QJsonValue name = object.value(QStringLiteral("display_name"));
    const QJsonValue note = object.value(QStringLiteral("note"));
    if (!name.isString() || !note.isString()) {
        *reason = "the display name and the note must be texts";
        return false;
    }
    // A JSON escape can name half of a surrogate pair; such text is not text, and not counted.
    if (!name.toString().isValidUtf16() || !note.toString().isValidUtf16()) {
        *reason = "the display name and the note must be valid Unicode text";
        return false;
    }
    if (characters(name.toString()) > kLongestName || characters(note.toString()) > kLongestNote) {
        *reason = "the display name may have 100 characters and the note 2000";
        return false;
    }
    if (hasControlCharacters(name.toString(), false) || hasControlCharacters(note.toString(), true)) {
        *reason = "the display name and the note may not hold control characters";
        return false;
    }
    settings->displayName = name.toString();
    settings->note = note.toString();
    return true;
}

SettingsStore::SettingsStore(std::string dataFolder, std::string* reason)
    : dataFolder_(std::move(dataFolder)) {
    reason->clear();
    const int folder = openPrivateFolder(dataFolder_, reason);
    if (folder < 0) return;
    // Alone on the folder: no save of another core on it is under way, so any copy is a killed one's.
    ::flock(folder, LOCK_EX);
    removeLeftOverCopies(folder, kFileName);
    QByteArray bytes;
    const PrivateRead outcome = readSmallFile(folder, &bytes, reason);
    bool damaged = outcome == PrivateRead::refused;
    if (outcome == PrivateRead::read) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        damaged = !document.isObject() || !InstanceSettings::fromJson(document.object(), &current_, reason);
        if (damaged) *reason = "it is not in the expected format";
    }
    if (!reason->empty()) unreadable_ = setAside(folder, dataFolder_, kFileName, damaged, reason);
    ::close(folder);
}

InstanceSettings SettingsStore::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

SettingsStore::Saved SettingsStore::save(const InstanceSettings& settings, std::string* reason) {
    if (unreadable_ && !unreadable_->keptAside) {
        *reason = unreadable_->path + " could not be read at start and is kept";
        return Saved::unreadableInPlace;
    }
    const QByteArray bytes = QJsonDocument(settings.toJson()).toJson(QJsonDocument::Indented);
    // One save at a time, so the file and the copy in memory always agree.
    std::lock_guard lock(mutex_);
    const int folder = openPrivateFolder(dataFolder_, reason);
    if (folder < 0) return Saved::failed;
    // Shared with the saves of other cores on the folder; a start waits for them all.
    ::flock(folder, LOCK_SH);
    const bool saved = writeFileAtomically(folder, kFileName,
                                           {bytes.constData(), static_cast<size_t>(bytes.size())}, reason);
    const int error = errno;
    ::close(folder);
    if (saved) current_ = settings;
    if (saved) return Saved::saved;
    return error == ENOSPC || error == EDQUOT ? Saved::noSpace : Saved::failed;
}
