#pragma once
// Parallel work with results in order. The calling thread takes items from
// `next`, `jobs` worker threads turn each into a result with `work`, and the
// calling thread hands the results to `deliver` strictly in the order the
// items came:
//
//   OrderedPipeline<Item, Result>(jobs, limits).run(
//       [&]() -> std::optional<Item> { ... },     // calling thread
//       [&](Item& item) -> Result { ... },         // any worker thread
//       [&](Result&& result) -> bool { ... },      // calling thread; false stops
//       [&](const Item& item) -> std::uint64_t { ... });  // calling thread: the item's weight
//
// or run_ordered<Item, Result>(jobs, limits or window, next, work, deliver[, weigh]).
//
// What a run guarantees:
// - Order: `deliver` sees the same sequence whatever the number of jobs, so
//   outputs and messages are byte for byte those of one job. With one job
//   nothing runs on another thread (and nothing is weighed).
// - Bounded memory: at most the window's items (InFlight) are between `next`
//   and `deliver` at any time, never a number that grows with the input.
// - Stopping: when `deliver` returns false, no further item is taken and the
//   results still in flight are dropped.
// - Exceptions end the run, never hang it or terminate the program: when a
//   callback throws, the workers are stopped and joined, and the first
//   exception is rethrown from run() on the calling thread. What was
//   delivered before is what one job would have delivered:
//     `work` throws for an item: the results of the items before it;
//     `next` or `weigh` throws: the results of every item taken before it
//       (the item `weigh` refused is not worked on), unless `deliver`
//       declines one of them first, as one job would never have asked for more;
//     `deliver` throws: nothing more.
//   A worker busy with an item finishes it; queued items are dropped.
//   Library code, which reports errors as values, catches around the call as
//   it would around a loop on one thread.
//
// `work` must be safe to call from several threads at once. It may also take
// the worker's number as a second argument, `(Item& item, unsigned worker)`,
// from 0 to jobs - 1 (always 0 with one job), to use state of its own per
// worker, such as a compression context, without locking.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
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
template <class Item, class Result>
class OrderedPipeline {
public:
    OrderedPipeline(unsigned jobs, InFlight limits)
        : jobs_(std::max(jobs, 1u)), limits_(limits), window_(std::max<std::size_t>(limits.items, jobs_)) {}

    template <class Next, class Work, class Deliver, class Weigh>
    void run(Next&& next, Work&& work, Deliver&& deliver, Weigh&& weigh) {
        if (jobs_ == 1) {
            while (auto item = next()) {
                if (!deliver(detail::call_work<Item>(work, *item, 0))) return;
            }
            return;
        }
        Shared shared(window_);
        Crew crew(shared);  // stopped and joined however run() ends, before `shared` goes
        crew.start(jobs_, window_, work);
        Feed feed;
        feed.weights.resize(window_);
        for (;;) {
            // Refill when half the window (by count or by weight) is delivered.
            if (feed.taken - feed.delivered <= window_ / 2 && feed.weight_in_flight <= limits_.weight / 2) {
                refill(shared, feed, next, weigh);
            }
            if (feed.delivered == feed.taken) break;
            std::optional<Result> result = shared.take(feed.delivered);
            feed.weight_in_flight -= feed.weights[feed.delivered % window_];
            ++feed.delivered;
            if (!deliver(std::move(*result))) return;
        }
        crew.stop(Crew::Finish::Drain);
        if (feed.input_error) std::rethrow_exception(feed.input_error);
    }

private:
    using Queued = std::pair<std::size_t, Item>;  // sequence number, item

    // What the calling thread and the workers share, under `mutex`.
    struct Shared {
        explicit Shared(std::size_t window) : results(window), errors(window) {}

        // The result of item `sequence`, once a worker stored it; rethrows
        // the exception its work ended with, or a worker's own failure.
        std::optional<Result> take(std::size_t sequence) {
            std::unique_lock lock(mutex);
            const std::size_t slot = sequence % results.size();
            awaited = sequence;
            result_ready.wait(lock, [&] { return results[slot] || errors[slot] || failure; });
            if (failure) std::rethrow_exception(failure);
            if (errors[slot]) std::rethrow_exception(std::exchange(errors[slot], nullptr));
            std::optional<Result> result;
            result.emplace(std::move(*results[slot]));  // results need not be assignable
            results[slot].reset();
            return result;
        }

        std::mutex mutex;
        std::condition_variable work_ready;    // items were queued, or stop
        std::condition_variable result_ready;  // the awaited result was stored, or a worker failed
        std::deque<Queued> queue;
        // By sequence number modulo the window: a result, or the exception
        // its work ended with.
        std::vector<std::optional<Result>> results;
        std::vector<std::exception_ptr> errors;
        std::size_t awaited = 0;  // the result the calling thread delivers next
        bool stop = false;
        std::exception_ptr failure;     // a worker's own failure, outside `work`
        std::atomic<bool> abandon = false;  // stop even within a batch already taken
    };

    // The worker threads, each serving until stopped.
    class Crew {
    public:
        enum class Finish { Drain, Abandon };

        explicit Crew(Shared& shared) : shared_(shared) {}
        Crew(const Crew&) = delete;
        Crew& operator=(const Crew&) = delete;
        ~Crew() { stop(Finish::Abandon); }

        template <class Work>
        void start(unsigned jobs, std::size_t window, Work& work) {
            threads_.reserve(jobs);
            for (unsigned i = 0; i < jobs; ++i) {
                threads_.emplace_back([this, &work, i, jobs, window] { guarded_serve(work, i, jobs, window); });
            }
        }

        // Drain: the workers finish what is queued (nothing is, at the end
        // of a run). Abandon: queued items are dropped. Joins either way.
        void stop(Finish finish) {
            {
                std::lock_guard lock(shared_.mutex);
                shared_.stop = true;
                if (finish == Finish::Abandon) {
                    shared_.abandon = true;
                    shared_.queue.clear();
                }
            }
            shared_.work_ready.notify_all();
            threads_.clear();  // joins
        }

    private:
        // A failure outside `work` (a batch that cannot grow) stops the crew
        // and wakes the calling thread, which rethrows it.
        template <class Work>
        void guarded_serve(Work& work, unsigned worker, unsigned jobs, std::size_t window) {
            try {
                serve(work, worker, jobs, window);
            } catch (...) {
                {
                    std::lock_guard lock(shared_.mutex);
                    if (!shared_.failure) shared_.failure = std::current_exception();
                    shared_.stop = true;
                    shared_.queue.clear();
                }
                shared_.result_ready.notify_one();
                shared_.work_ready.notify_all();
            }
        }

        template <class Work>
        void serve(Work& work, unsigned worker, unsigned jobs, std::size_t window) {
            std::vector<Queued> batch;
            for (;;) {
                batch.clear();
                {
                    std::unique_lock lock(shared_.mutex);
                    shared_.work_ready.wait(lock, [&] { return shared_.stop || !shared_.queue.empty(); });
                    if (shared_.queue.empty()) return;  // stopped and drained
                    // An even share of what is queued, in order: the first
                    // worker to wake never starves the others.
                    const std::size_t share = (shared_.queue.size() + jobs - 1) / jobs;
                    for (std::size_t k = 0; k < share; ++k) {
                        batch.push_back(std::move(shared_.queue.front()));
                        shared_.queue.pop_front();
                    }
                }
                for (auto& [sequence, item] : batch) {
                    if (shared_.abandon) return;
                    std::optional<Result> result;
                    std::exception_ptr error;
                    try {
                        result.emplace(detail::call_work<Item>(work, item, worker));
                    } catch (...) {
                        error = std::current_exception();
                    }
                    bool awaited = false;
                    {
                        std::lock_guard lock(shared_.mutex);
                        const std::size_t slot = sequence % window;
                        if (result) {
                            shared_.results[slot].emplace(std::move(*result));
                        } else {
                            shared_.errors[slot] = std::move(error);
                        }
                        awaited = sequence == shared_.awaited;
                    }
                    // Only the result the calling thread waits for wakes it.
                    if (awaited) shared_.result_ready.notify_one();
                }
            }
        }

        Shared& shared_;
        std::vector<std::jthread> threads_;
    };

    // The calling thread's count of what it took and delivered.
    struct Feed {
        std::vector<std::uint64_t> weights;  // of the items in flight, by slot
        std::uint64_t weight_in_flight = 0;
        std::size_t taken = 0;      // items handed to the workers
        std::size_t delivered = 0;  // results handed to `deliver`
        bool input_left = true;
        std::exception_ptr input_error;  // what `next` or `weigh` threw: the input ends there
        std::vector<Queued> burst;       // items taken by one refill
    };

    template <class Next, class Weigh>
    void refill(Shared& shared, Feed& feed, Next& next, Weigh& weigh) {
        auto& burst = feed.burst;
        burst.clear();
        try {
            while (feed.input_left && feed.taken - feed.delivered < window_ &&
                   (feed.taken == feed.delivered || feed.weight_in_flight < limits_.weight)) {
                auto item = next();
                if (!item) {
                    feed.input_left = false;
                    break;
                }
                const std::uint64_t weight = weigh(std::as_const(*item));
                // Counted as taken only once it is held, so a throw leaves
                // no item counted that no worker will ever see.
                burst.emplace_back(feed.taken, std::move(*item));
                feed.weights[feed.taken % window_] = weight;
                feed.weight_in_flight += weight;
                ++feed.taken;
            }
        } catch (...) {
            feed.input_left = false;
            feed.input_error = std::current_exception();
        }
        if (burst.empty()) return;
        {
            std::lock_guard lock(shared.mutex);
            for (auto& queued : burst) shared.queue.push_back(std::move(queued));
        }
        shared.work_ready.notify_all();
    }

    unsigned jobs_;
    InFlight limits_;
    std::size_t window_;
};

template <class Item, class Result, class Next, class Work, class Deliver, class Weigh>
void run_ordered(unsigned jobs, InFlight limits, Next&& next, Work&& work, Deliver&& deliver, Weigh&& weigh) {
    OrderedPipeline<Item, Result>(jobs, limits).run(next, work, deliver, weigh);
}

// The same with a limit on the number of items in flight only.
template <class Item, class Result, class Next, class Work, class Deliver>
void run_ordered(unsigned jobs, std::size_t window, Next&& next, Work&& work, Deliver&& deliver) {
    run_ordered<Item, Result>(jobs, InFlight{.items = window}, next, work, deliver,
                              [](const Item&) -> std::uint64_t { return 0; });
}

}  // namespace common
