#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One background thread that runs its tasks one at a time, in the order they were posted. Its end runs
// what was posted before it; when a task of its own ends it (the last owner of what holds the queue let
// go of it on the queue's thread), the thread finishes that task and the rest without the queue.
class SerialQueue {
  public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return tasks_->label; }
    void async(std::function<void()> task);

  private:
    struct Tasks {
        explicit Tasks(std::string label) : label(std::move(label)) {}
        std::string label;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> waiting;
        bool closing = false;
    };
    static void run(const std::shared_ptr<Tasks>& tasks);

    std::shared_ptr<Tasks> tasks_;
    std::thread thread_;
};
