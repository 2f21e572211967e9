#pragma once

#include <QString>

// Opens a URL in the default browser exactly as given. The URL may carry a secret in its fragment,
// so it never appears on a command line (other users can read a child's arguments): a private
// redirect page in pageFolder carries it, and the desktop's opener is given the page's path.
class BrowserOpener {
  public:
    // False when the page could not be written or the opener could not be started.
    bool open(const QString& url, const QString& pageFolder);

  private:
    unsigned generation_ = 0;
};
