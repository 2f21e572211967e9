#pragma once

#include <QString>

#include <optional>

// The login item: an XDG autostart entry, pelmora.desktop in the user's autostart folder, that the
// desktop session reads at login to start the host. Nothing of it is cached: each call looks at the file.
class AutostartEntry {
  public:
    // $XDG_CONFIG_HOME/autostart (an absolute XDG_CONFIG_HOME only), otherwise ~/.config/autostart.
    static QString defaultFolder();

    explicit AutostartEntry(QString folder) : folder_(std::move(folder)) {}
    QString path() const { return folder_ + QStringLiteral("/pelmora.desktop"); }

    // Whether the session would start the host: the entry is there and not marked Hidden.
    bool isEnabled() const;
    // Puts an entry that starts program (an absolute path) in place, replacing any earlier one: private
    // to the user (0600) and never seen half written. False with a short reason when it cannot.
    bool enable(const QString& program, QString* reason) const;
    // Removes the entry; one that is not there counts as removed.
    bool disable(QString* reason) const;

  private:
    QString folder_;
};

// The Exec value that runs program with no arguments, quoted and escaped as desktop entries ask; none
// for a path that cannot be written in one (a relative path or control characters).
std::optional<QString> PLDesktopExec(const QString& program);
