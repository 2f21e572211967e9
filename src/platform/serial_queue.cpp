#include "platform/serial_queue.h"

#include <pthread.h>

SerialQueue::SerialQueue(std::string label)
    : tasks_(std::make_shared<Tasks>(std::move(label))), thread_([tasks = tasks_] { run(tasks); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(tasks_->mutex);
        tasks_->closing = true;
    }
    tasks_->wake.notify_one();
    // A thread cannot wait for itself: it holds the tasks and ends once it has run them.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_->mutex);
        tasks_->waiting.push_back(std::move(task));
    }
    tasks_->wake.notify_one();
}

void SerialQueue::run(const std::shared_ptr<Tasks>& tasks) {
#ifdef __APPLE__
    pthread_setname_np(tasks->label.substr(0, 63).c_str());
#else
    // Linux limits thread names to 15 bytes; debuggers still show the queue's label.
    pthread_setname_np(pthread_self(), tasks->label.substr(0, 15).c_str());
#endif
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(tasks->mutex);
            tasks->wake.wait(lock, [&tasks] { return tasks->closing || !tasks->waiting.empty(); });
            if (tasks->waiting.empty()) return;
            task = std::move(tasks->waiting.front());
            tasks->waiting.pop_front();
        }
        task();
    }
}
