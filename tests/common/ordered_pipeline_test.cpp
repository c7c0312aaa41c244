// Parallel work delivered in order, within its window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dattool/common/ordered_pipeline.hpp"

namespace {

struct Outcome {
    std::vector<int> delivered;
    int most_in_flight = 0;
};

// Squares 0..count-1; uneven work times shuffle the finishing order.
Outcome square(unsigned jobs, std::size_t window, int count, int stop_after = -1) {
    Outcome outcome;
    int next_item = 0;
    std::atomic<int> in_flight = 0;
    common::run_ordered<int, int>(
        jobs, window,
        [&]() -> std::optional<int> {
            if (next_item == count) return std::nullopt;
            outcome.most_in_flight = std::max(outcome.most_in_flight, ++in_flight);
            return next_item++;
        },
        [&](int& item) {
            std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 5 * 100));
            return item * item;
        },
        [&](int&& result) {
            --in_flight;
            outcome.delivered.push_back(result);
            return static_cast<int>(outcome.delivered.size()) != stop_after;
        });
    return outcome;
}

TEST(OrderedPipeline, DeliversInInputOrderWhateverTheJobs) {
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i) expected.push_back(i * i);
    for (const unsigned jobs : {1u, 2u, 4u, 8u}) {
        const auto outcome = square(jobs, 2 * jobs, 200);
        EXPECT_EQ(outcome.delivered, expected) << jobs << " jobs";
        EXPECT_LE(outcome.most_in_flight, static_cast<int>(std::max(2u * jobs, 1u))) << jobs << " jobs";
    }
    EXPECT_TRUE(square(4, 8, 0).delivered.empty());
}

TEST(OrderedPipeline, StopsTakingItemsWhenDeliveryDeclines) {
    for (const unsigned jobs : {1u, 3u}) {
        const auto outcome = square(jobs, 6, 1000, 5);
        EXPECT_EQ(outcome.delivered, (std::vector<int>{0, 1, 4, 9, 16})) << jobs << " jobs";
    }
}

}  // namespace
