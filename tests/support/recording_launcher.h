#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_process.h"

// A launcher that keeps what each start asked for and starts `true` in the program's place: the step
// that asked sees a program that ends at once with status 0 and prints nothing.
class RecordingLauncher final : public ProgramLauncher {
  public:
    std::shared_ptr<ChildProcess> launch(const ChildOptions& options, ChildProcess::ExitHandler onExit,
                                         std::string* launchError) override {
        {
            const std::scoped_lock hold(lock_);
            asked_.push_back(options);
        }
        ChildOptions standIn = options;
        standIn.executable = "true";
        standIn.searchPath = true;
        standIn.arguments.clear();
        return ChildProcess::launch(standIn, std::move(onExit), launchError);
    }

    std::vector<ChildOptions> asked() const {
        const std::scoped_lock hold(lock_);
        return asked_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<ChildOptions> asked_;
};
