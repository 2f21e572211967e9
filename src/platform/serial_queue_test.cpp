#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

TEST(SerialQueueThreads, RunsTasksFromManyThreadsOneAtATimeInEachPostersOrder) {
    constexpr int kPosters = 4;
    constexpr int kTasksEach = 500;
    // Touched only by the queue's tasks, without a lock of their own: two tasks at once would race.
    int running = 0;
    int overlaps = 0;
    std::vector<std::vector<int>> seen(kPosters);
    std::promise<std::thread::id> worker;
    {
        SerialQueue queue("test.serial");
        queue.async([&worker] { worker.set_value(std::this_thread::get_id()); });
        std::vector<std::thread> posters;
        posters.reserve(kPosters);
        for (int poster = 0; poster < kPosters; ++poster) {
            posters.emplace_back([&, poster] {
                for (int i = 0; i < kTasksEach; ++i) {
                    queue.async([&, poster, i] {
                        if (++running != 1) ++overlaps;
                        seen[static_cast<size_t>(poster)].push_back(i);
                        --running;
                    });
                }
            });
        }
        for (std::thread& poster : posters) poster.join();
        // Closing the queue runs what was posted before it closed.
    }
    EXPECT_NE(worker.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(overlaps, 0);
    for (const std::vector<int>& order : seen) {
        ASSERT_EQ(order.size(), static_cast<size_t>(kTasksEach));
        for (int i = 0; i < kTasksEach; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
}

TEST(SerialQueueThreads, AQueueEndedByItsOwnTaskRunsThatTaskAndTheRestToTheirEnd) {
    // As when the last owner of a host lets it go inside one of the host's own tasks.
    auto queue = std::make_shared<SerialQueue>("test.self");
    std::promise<void> release;
    std::promise<void> ranOn;
    std::promise<void> ranNext;
    queue->async([&release] { release.get_future().wait(); });
    queue->async([&queue, &ranOn] {
        queue.reset();
        ranOn.set_value();
    });
    queue->async([&ranNext] { ranNext.set_value(); });
    release.set_value();
    EXPECT_EQ(ranOn.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ranNext.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
