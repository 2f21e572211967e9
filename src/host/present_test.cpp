#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "host/host.h"
#include "support/interactive_app.h"

namespace {

// What reached the view, and whether any of it came on another thread than the main one.
class RecordingView final : public HostView {
  public:
    void installWindow() override {}
    void installMenu() override {}
    void present(const Presentation& shown, const QString&) override {
        const std::scoped_lock hold(lock_);
        // A copy of our own: a QString assigned here would free the text that the work thread made
        // inside Qt's uninstrumented code, where ThreadSanitizer cannot see the reference count that
        // orders it.
        last_ = shown.headline.toStdString();
        offTheMainThread_ = offTheMainThread_ || std::this_thread::get_id() != mainThread_;
    }
    void showWindow() override {}
    void showWindowUnlessATrayComes() override {}
    bool tookOverFromAnotherVersion() const override { return false; }
    void requestAttention() override {}
    void askForPassphrase(PassphraseSheet) override {}

    std::string last() const {
        const std::scoped_lock hold(lock_);
        return last_;
    }
    bool reachedOffTheMainThread() const {
        const std::scoped_lock hold(lock_);
        return offTheMainThread_;
    }

  private:
    const std::thread::id mainThread_ = std::this_thread::get_id();
    mutable std::mutex lock_;
    std::string last_;
    bool offTheMainThread_ = false;
};

TEST(PresentThreads, TheWindowEndsWithTheLatestStateWhoeverPresentsLast) {
    ASSERT_TRUE(interactiveApplication().isInteractive());
    qunsetenv("PELMORA_HEADLESS");
    const std::shared_ptr<PLHost> host = PLHost::init();
    const auto view = std::make_shared<RecordingView>();
    host->setView(view);
    std::atomic<bool> done{false};
    // One thread changes the state and presents it, as the start-up does on work.
    std::thread changer([&] {
        for (int i = 0; i < 300; ++i) {
            host->failWithStatus(70, QStringLiteral("failure %1").arg(i), {});
            host->present();
        }
        done = true;
    });
    // The main thread presents meanwhile, as the browser's answer, the login item and the window do.
    while (!done) {
        host->present();
        QCoreApplication::processEvents();
    }
    changer.join();
    settle();
    EXPECT_FALSE(view->reachedOffTheMainThread());
    EXPECT_EQ(view->last(), "failure 299");
}

}  // namespace
