#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Opens a URL in the default browser exactly as given. The URL may carry a secret in its fragment,
// so it never appears on a command line (other users can read a child's arguments): a private
// redirect page carries it, and the desktop's opener is given the page's path. The page lives no
// longer than the code in it, nor than the process: removePage() takes it away at every ordinary
// end, and the next host takes away one that an abrupt end left behind (removeLeftoverPage).
class BrowserOpener {
  public:
    BrowserOpener() = default;
    ~BrowserOpener();
    BrowserOpener(const BrowserOpener&) = delete;
    BrowserOpener& operator=(const BrowserOpener&) = delete;

    // Called once on the main thread when the opening has ended: with an empty text when the browser
    // took the URL, else with a short lower-case reason.
    using Outcome = std::function<void(const QString& failure)>;

    // The page goes into pageFolder, which must be this account's own and is kept private (0700). The
    // outcome comes once the desktop's opener has ended, or at once when it could not start. A Wayland
    // activation token, when given, goes to the opener, so that the browser may come forward.
    void open(const QString& url, const QString& pageFolder, Outcome outcome,
              const QByteArray& activationToken = {});
    // Removes the page that open() wrote last, if it is still there.
    void removePage();
    // Removes a page that an earlier process left in pageFolder.
    static void removeLeftoverPage(const QString& pageFolder);

  private:
    int folder_ = -1;  // the folder of the page written last
    bool pageWritten_ = false;
    unsigned generation_ = 0;
};
