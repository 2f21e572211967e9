#pragma once

#include <QString>

#include <utility>
#include <vector>

#include "common/wipe_secret.h"
#include "platform/main_queue.h"
#include "platform/url_opener.h"

// An opener that keeps what each opening was handed and answers as the test says: that the browser took
// the URL, or why not. The answer comes on the main thread once open() has returned, as the system's
// does; the main thread's alone.
class RecordingUrlOpener final : public UrlOpener {
  public:
    struct Opening {
        SecretText url;
        QString pageFolder;
    };

    void open(SecretText url, const QString& pageFolder, Outcome outcome) override {
        openings_.push_back({std::move(url), pageFolder});
        postToMain([outcome = std::move(outcome), failure = failure_] { outcome(failure); });
    }

    // The reason that the openings from now on fail with; with an empty one they succeed.
    void answerFailure(const QString& failure) { failure_ = failure; }
    // What the openings so far were handed, in order.
    const std::vector<Opening>& openings() const { return openings_; }

  private:
    std::vector<Opening> openings_;
    QString failure_;
};
