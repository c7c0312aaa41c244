// Parallel work delivered in order, within its window.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <cstdint>
#include <vector>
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

namespace {

// Work that takes the worker's number gets each worker's own, so state per
// worker (a compression context) needs no lock.
TEST(OrderedPipeline, WorkersKnowTheirNumber) {
    for (const unsigned jobs : {1u, 3u}) {
        std::vector<std::atomic<int>> busy(jobs);
        std::atomic<bool> shared = false;
        int next_item = 0;
        std::vector<unsigned> seen;
        common::run_ordered<int, unsigned>(
            jobs, 2 * jobs,
            [&]() -> std::optional<int> {
                if (next_item == 60) return std::nullopt;
                return next_item++;
            },
            [&](int&, unsigned worker) {
                if (busy[worker]++ != 0) shared = true;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --busy[worker];
                return worker;
            },
            [&](unsigned&& worker) {
                seen.push_back(worker);
                return true;
            });
        EXPECT_FALSE(shared) << "one worker number served two threads at once";
        EXPECT_EQ(seen.size(), 60u);
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](unsigned w) { return w < jobs; }));
    }
}

// Results that can be moved but not assigned, such as open files.
TEST(OrderedPipeline, ResultsNeedOnlyBeMovable) {
    struct Token {
        explicit Token(int v) : value(v) {}
        Token(Token&&) = default;
        Token& operator=(Token&&) = delete;
        int value;
    };
    int next_item = 0;
    int sum = 0;
    common::run_ordered<int, Token>(
        2, 4, [&]() -> std::optional<int> { return next_item < 10 ? std::optional(next_item++) : std::nullopt; },
        [](int& item) { return Token(item); },
        [&](Token&& token) {
            sum += token.value;
            return true;
        });
    EXPECT_EQ(sum, 45);
}

}  // namespace

namespace {

// Items weighed by the caller (bytes to read): light ones fill the window
// by count, heavy ones are held back by weight, and one heavier than the
// whole limit still goes.
TEST(OrderedPipeline, WeightInFlightStaysWithinItsLimit) {
    struct Case {
        std::vector<std::uint64_t> weights;
        std::uint64_t limit;
        std::uint64_t most_weight;  // the bound on the weight in flight
    };
    std::vector<std::uint64_t> light(300, 1), mixed;
    for (int i = 0; i < 300; ++i) mixed.push_back(i % 10 == 0 ? 40 : 3);
    const std::vector<Case> cases = {
        {light, 1000, 64},          // the count decides: 64 items
        {mixed, 50, 50 + 40},       // below the limit before the last one taken
        {{5, 500, 5, 500, 5}, 100, 505},  // a heavy item joins only what is below the limit
    };
    for (const unsigned jobs : {1u, 2u, 4u}) {
        for (const auto& c : cases) {
            std::size_t next_item = 0;
            std::uint64_t in_flight = 0, most = 0;
            std::vector<std::size_t> delivered;
            common::run_ordered<std::size_t, std::size_t>(
                jobs, common::InFlight{.items = 64, .weight = c.limit},
                [&]() -> std::optional<std::size_t> {
                    if (next_item == c.weights.size()) return std::nullopt;
                    in_flight += c.weights[next_item];
                    most = std::max(most, in_flight);
                    return next_item++;
                },
                [](std::size_t& item) { return item; },
                [&](std::size_t&& item) {
                    in_flight -= c.weights[item];
                    delivered.push_back(item);
                    return true;
                },
                [&](const std::size_t& item) { return c.weights[item]; });
            ASSERT_EQ(delivered.size(), c.weights.size()) << jobs << " jobs";
            EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end())) << jobs << " jobs";
            // With one job nothing is in flight beyond the item at hand.
            EXPECT_LE(most, jobs == 1 ? *std::max_element(c.weights.begin(), c.weights.end()) : c.most_weight)
                << jobs << " jobs, limit " << c.limit;
        }
    }
}

}  // namespace

namespace {

struct Thrown {
    int item;
};

enum class Thrower { Next, Work, Deliver, Weigh };

// Runs 0..99 through the pipeline with `thrower` throwing at item 37 and
// sleeps in the work, so results finish out of order around it; what is
// delivered lands in `delivered`. Delivery declines at `decline_at`.
void run_throwing(Thrower thrower, unsigned jobs, std::vector<int>& delivered, int decline_at = -1) {
    constexpr int kThrowAt = 37;
    int next_item = 0;
    const auto maybe_throw = [&](Thrower where, int item) {
        if (where == thrower && item == kThrowAt) throw Thrown{item};
    };
    common::run_ordered<int, int>(
        jobs, common::InFlight{.items = 8, .weight = 1000},
        [&]() -> std::optional<int> {
            if (next_item == 100) return std::nullopt;
            maybe_throw(Thrower::Next, next_item);
            return next_item++;
        },
        [&](int& item) {
            std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 3 * 50));
            maybe_throw(Thrower::Work, item);
            return item;
        },
        [&](int&& item) {
            maybe_throw(Thrower::Deliver, item);
            delivered.push_back(item);
            return item != decline_at;
        },
        [&](const int& item) -> std::uint64_t {
            maybe_throw(Thrower::Weigh, item);
            return 1;
        });
}

// Whichever callback throws, the run ends with that exception on the
// calling thread (no hang, no terminate), the workers joined, after exactly
// the results one job delivers: those of the items before it.
TEST(OrderedPipeline, ACallbackThatThrowsEndsTheRunWithItsException) {
    std::vector<int> before(37);
    std::iota(before.begin(), before.end(), 0);
    for (const auto thrower : {Thrower::Next, Thrower::Work, Thrower::Deliver, Thrower::Weigh}) {
        for (const unsigned jobs : {1u, 2u, 4u}) {
            SCOPED_TRACE(::testing::Message() << "thrower " << static_cast<int>(thrower) << ", " << jobs << " jobs");
            std::vector<int> delivered;
            if (thrower == Thrower::Weigh && jobs == 1) {
                run_throwing(thrower, jobs, delivered);  // one job weighs nothing
                EXPECT_EQ(delivered.size(), 100u);
                continue;
            }
            try {
                run_throwing(thrower, jobs, delivered);
                ADD_FAILURE() << "the exception did not reach the caller";
            } catch (const Thrown& thrown) {
                EXPECT_EQ(thrown.item, 37);
            }
            EXPECT_EQ(delivered, before);
        }
    }
}

// An input that fails after the delivery has been declined is never met,
// as one job would never have asked for the item that failed.
TEST(OrderedPipeline, AFailingInputAfterDeliveryDeclinedIsNotMet) {
    for (const unsigned jobs : {1u, 3u}) {
        std::vector<int> delivered;
        EXPECT_NO_THROW(run_throwing(Thrower::Next, jobs, delivered, 30)) << jobs << " jobs";
        EXPECT_EQ(delivered.size(), 31u) << jobs << " jobs";
    }
}

}  // namespace
