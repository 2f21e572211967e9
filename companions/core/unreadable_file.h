#pragma once

#include <QJsonObject>

#include <string>

// A file of the user's in the data folder that the core found at start but could not take.
struct UnreadableFile {
    // Where the file is now: under its new name when it was kept aside, at its own name otherwise.
    std::string path;
    bool keptAside = false;

    // {"state": "kept-aside" or "left-in-place", "path": path}, for the page to say.
    QJsonObject toJson() const;
};

// Deals with the file name in folder (folderPath) that the core could not take, so that nothing replaces
// it unseen. A damaged one (its bytes, size or kind are not what they must be) is moved to a new name
// that says so, "<name>.unreadable-<UTC time>", never over another file, and made private; one that the
// system would not let the core open or read may be whole and readable at the next start, so it stays
// where it is, as does a damaged one that cannot be moved. reason, which says why the file was not taken,
// gets what became of it.
UnreadableFile setAside(int folder, const std::string& folderPath, const std::string& name, bool damaged,
                        std::string* reason);
