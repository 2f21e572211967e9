#pragma once

#include <QString>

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

    // The page goes into pageFolder, which must be this account's own and is kept private (0700).
    // False when the page could not be written or the opener could not be started.
    bool open(const QString& url, const QString& pageFolder);
    // Removes the page that open() wrote last, if it is still there.
    void removePage();
    // Removes a page that an earlier process left in pageFolder.
    static void removeLeftoverPage(const QString& pageFolder);

  private:
    int folder_ = -1;  // the folder of the page written last
    bool pageWritten_ = false;
    unsigned generation_ = 0;
};
