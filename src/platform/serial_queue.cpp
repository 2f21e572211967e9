/*
 * Runs posted closures on one owned thread. async() appends to a deque under the mutex and wakes
 * the worker, while run() takes the front task out and calls it with the mutex released, so a task
 * may post more. Destruction sets closing_ and joins.
 */
#include "platform/serial_queue.h"

#include <pthread.h>

// thread_ is declared last, so everything run() touches is built before the thread starts.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::run() {
#ifdef __APPLE__
    pthread_setname_np(label_.substr(0, 63).c_str());
#else
    // Linux limits thread names to 15 bytes; debuggers still show the queue's label.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
#endif
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            // Tests the deque, not closing_, so tasks still queued at closing run first.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}
