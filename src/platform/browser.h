#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/url_opener.h"

// Opens a URL in the default browser exactly as given. The URL may carry a secret in its fragment,
// so it never appears on a command line (other users can read a child's arguments): a private
// redirect page carries it, and the user's web browser (the desktop's handler of http addresses, or
// else xdg-open) is given the page's file URL. Each opening has a page of its own, so that quick
// openings never overwrite a code that a browser has yet to read. A page lives no longer than the code
// in it, nor than the process: removePage() takes them all away at every ordinary end, and the next
// host takes away those that an abrupt end left behind (removeLeftoverPage).
class BrowserOpener final : public UrlOpener {
  public:
    // The Wayland activation token that an opening hands to the opener, so that the browser may come
    // forward; empty when there is none. Asked once for each opening.
    using ActivationToken = std::function<QByteArray()>;

    explicit BrowserOpener(ActivationToken activationToken = {})
        : activationToken_(std::move(activationToken)) {}
    ~BrowserOpener() override;
    BrowserOpener(const BrowserOpener&) = delete;
    BrowserOpener& operator=(const BrowserOpener&) = delete;

    // The page goes into pageFolder, which must be this account's own and is kept private (0700). The
    // outcome comes once the opener has ended or has run for a moment, or at once when it could not
    // start.
    void open(SecretText url, const QString& pageFolder, Outcome outcome) override;
    // Removes every page that open() wrote and that is still there.
    void removePage();
    // Removes the pages that an earlier process left in pageFolder.
    static void removeLeftoverPage(const QString& pageFolder);

  private:
    void removeOnePage(const std::string& name);

    const ActivationToken activationToken_;
    int folder_ = -1;  // the folder of the pages
    QString folderPath_;
    std::vector<std::string> pages_;  // written and not yet removed
    unsigned openings_ = 0;
    unsigned judged_ = 0;  // the latest opening whose outcome was told
};
