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

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace common {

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

template <class Item, class Result, class Next, class Work, class Deliver>
void run_ordered(unsigned jobs, std::size_t window, Next&& next, Work&& work, Deliver&& deliver) {
    if (jobs <= 1) {
        while (auto item = next()) {
            if (!deliver(detail::call_work<Item>(work, *item, 0))) return;
        }
        return;
    }
    if (window < jobs) window = jobs;

    struct Shared {
        std::mutex mutex;
        std::condition_variable work_ready;    // an item was queued, or stop
        std::condition_variable result_ready;  // a result was stored
        std::deque<std::pair<std::size_t, Item>> queue;
        std::vector<std::optional<Result>> slots;  // by sequence number modulo the window
        bool stop = false;
    } shared;
    shared.slots.resize(window);

    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) {
        workers.emplace_back([&, i] {
            for (;;) {
                std::pair<std::size_t, Item> job;
                {
                    std::unique_lock lock(shared.mutex);
                    shared.work_ready.wait(lock, [&] { return shared.stop || !shared.queue.empty(); });
                    if (shared.queue.empty()) return;  // stopped and drained
                    job = std::move(shared.queue.front());
                    shared.queue.pop_front();
                }
                Result result = detail::call_work<Item>(work, job.second, i);
                {
                    std::lock_guard lock(shared.mutex);
                    shared.slots[job.first % shared.slots.size()].emplace(std::move(result));
                }
                shared.result_ready.notify_one();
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

    std::size_t taken = 0;      // items handed to the workers
    std::size_t delivered = 0;  // results handed to `deliver`
    bool input_left = true;
    for (;;) {
        // Keep the window full.
        while (input_left && taken - delivered < window) {
            auto item = next();
            if (!item) {
                input_left = false;
                break;
            }
            {
                std::lock_guard lock(shared.mutex);
                shared.queue.emplace_back(taken++, std::move(*item));
            }
            shared.work_ready.notify_one();
        }
        if (delivered == taken) break;
        std::optional<Result> result;
        {
            std::unique_lock lock(shared.mutex);
            auto& slot = shared.slots[delivered % shared.slots.size()];
            shared.result_ready.wait(lock, [&] { return slot.has_value(); });
            result.emplace(std::move(*slot));  // results need not be assignable
            slot.reset();
        }
        ++delivered;
        if (!deliver(std::move(*result))) {
            finish(true);
            return;
        }
    }
    finish(false);
}

}  // namespace common
