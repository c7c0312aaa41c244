#pragma once
// Parallel work with results in order. The calling thread takes items from
// `next`, `jobs` worker threads turn each into a result with `work`, and the
// calling thread hands the results to `deliver` strictly in the order the
// items came: whatever the number of jobs, `deliver` sees the same sequence,
// so outputs and messages are byte for byte those of one job.
//
// At most `window` items are between `next` and `deliver` at any time, so
// memory is bounded by the window, never by the number of items. With one
// job nothing runs on another thread.
//
//   run_ordered<Item, Result>(jobs, window,
//       [&]() -> std::optional<Item> { ... },     // calling thread
//       [&](Item& item) -> Result { ... },         // any worker thread
//       [&](Result&& result) -> bool { ... });     // calling thread; false stops
//
// `work` must be safe to call from several threads at once. It may also take
// the worker's number as a second argument, `(Item& item, unsigned worker)`,
// from 0 to jobs - 1 (always 0 with one job), to use state of its own per
// worker, such as a compression context, without locking. When `deliver`
// returns false, no further item is taken and the results still in flight
// are dropped.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace common {

// What may be between `next` and `deliver` at once: at most `items` items,
// and, once one item is in flight, no more than `weight` in total as the
// caller's `weigh` measures them (say, bytes to read): one heavy item always
// goes ahead alone, many light ones go together.
struct InFlight {
    std::size_t items = 1;
    std::uint64_t weight = UINT64_MAX;
};

namespace detail {
template <class Item, class Work>
decltype(auto) call_work(Work& work, Item& item, unsigned worker) {
    if constexpr (std::is_invocable_v<Work&, Item&, unsigned>) {
        return work(item, worker);
    } else {
        return work(item);
    }
}
}  // namespace detail

// Items are handed over in batches: the calling thread refills the window
// only once half of it is delivered, and a worker takes its share of what is
// queued in one go, so threads meet once per batch, not once per item (small
// items cost less than a thread hand-over).
template <class Item, class Result, class Next, class Work, class Deliver, class Weigh>
void run_ordered(unsigned jobs, InFlight limits, Next&& next, Work&& work, Deliver&& deliver, Weigh&& weigh) {
    if (jobs <= 1) {
        while (auto item = next()) {
            if (!deliver(detail::call_work<Item>(work, *item, 0))) return;
        }
        return;
    }
    const std::size_t window = std::max<std::size_t>(limits.items, jobs);

    struct Shared {
        std::mutex mutex;
        std::condition_variable work_ready;    // items were queued, or stop
        std::condition_variable result_ready;  // a result was stored
        std::deque<std::pair<std::size_t, Item>> queue;
        std::vector<std::optional<Result>> slots;  // by sequence number modulo the window
        std::size_t awaited = 0;                     // the result the calling thread delivers next
        bool stop = false;
    } shared;
    shared.slots.resize(window);

    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) {
        workers.emplace_back([&, i] {
            std::vector<std::pair<std::size_t, Item>> batch;
            for (;;) {
                batch.clear();
                {
                    std::unique_lock lock(shared.mutex);
                    shared.work_ready.wait(lock, [&] { return shared.stop || !shared.queue.empty(); });
                    if (shared.queue.empty()) return;  // stopped and drained
                    // An even share of what is queued, in order: the first
                    // worker to wake never starves the others.
                    const std::size_t share = (shared.queue.size() + jobs - 1) / jobs;
                    for (std::size_t k = 0; k < share; ++k) {
                        batch.push_back(std::move(shared.queue.front()));
                        shared.queue.pop_front();
                    }
                }
                for (auto& job : batch) {
                    Result result = detail::call_work<Item>(work, job.second, i);
                    bool awaited = false;
                    {
                        std::lock_guard lock(shared.mutex);
                        shared.slots[job.first % window].emplace(std::move(result));
                        awaited = job.first == shared.awaited;
                    }
                    // Only the result the calling thread waits for wakes it.
                    if (awaited) shared.result_ready.notify_one();
                }
            }
        });
    }
    const auto finish = [&](bool drop_queue) {
        {
            std::lock_guard lock(shared.mutex);
            shared.stop = true;
            if (drop_queue) shared.queue.clear();
        }
        shared.work_ready.notify_all();
        workers.clear();  // joins
    };

    std::vector<std::uint64_t> weights(window);  // of the items in flight, by slot; this thread only
    std::uint64_t weight_in_flight = 0;
    std::size_t taken = 0;      // items handed to the workers
    std::size_t delivered = 0;  // results handed to `deliver`
    bool input_left = true;
    std::vector<std::pair<std::size_t, Item>> burst;
    const auto refill = [&] {
        burst.clear();
        while (input_left && taken - delivered < window && (taken == delivered || weight_in_flight < limits.weight)) {
            auto item = next();
            if (!item) {
                input_left = false;
                break;
            }
            const std::uint64_t weight = weigh(std::as_const(*item));
            weights[taken % window] = weight;
            weight_in_flight += weight;
            burst.emplace_back(taken++, std::move(*item));
        }
        if (burst.empty()) return;
        {
            std::lock_guard lock(shared.mutex);
            for (auto& queued : burst) shared.queue.push_back(std::move(queued));
        }
        shared.work_ready.notify_all();
    };
    for (;;) {
        // Refill when half the window (by count or by weight) is delivered.
        if (taken - delivered <= window / 2 && weight_in_flight <= limits.weight / 2) refill();
        if (delivered == taken) break;
        std::optional<Result> result;
        {
            std::unique_lock lock(shared.mutex);
            auto& slot = shared.slots[delivered % window];
            shared.awaited = delivered;
            shared.result_ready.wait(lock, [&] { return slot.has_value(); });
            result.emplace(std::move(*slot));  // results need not be assignable
            slot.reset();
        }
        weight_in_flight -= weights[delivered % window];
        ++delivered;
        if (!deliver(std::move(*result))) {
            finish(true);
            return;
        }
    }
    finish(false);
}

// The same with a limit on the number of items in flight only.
template <class Item, class Result, class Next, class Work, class Deliver>
void run_ordered(unsigned jobs, std::size_t window, Next&& next, Work&& work, Deliver&& deliver) {
    run_ordered<Item, Result>(jobs, InFlight{.items = window}, std::forward<Next>(next), std::forward<Work>(work),
                              std::forward<Deliver>(deliver), [](const Item&) -> std::uint64_t { return 0; });
}

}  // namespace common
