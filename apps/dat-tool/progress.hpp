#pragma once
// The progress line of the long commands (zra-pack, unpack, convert,
// verify) on standard error: files done of total, bytes, rate and time
// left, redrawn at most ten times a second and cleared at the end. It is
// drawn only when standard error is a terminal, so scripts and every
// specified output never see it.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "dattool/dat/workflows/job.hpp"

namespace app {

// One line's text: "120/1000 files, 3.4 MiB, 1.2 MiB/s, 0:07 left" (the
// time left once something is done).
std::string progress_text(const dat::JobProgress& progress, std::chrono::duration<double> elapsed);

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(std::string_view)>;
    static constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

    // On standard error when it is a terminal and `quiet` is off; otherwise
    // a line that draws nothing.
    static ProgressLine on_terminal(bool quiet);
    // Draws through `sink` (nothing when it is empty), timed by `now`.
    ProgressLine(Sink sink, std::function<Clock::time_point()> now);
    ~ProgressLine() { clear(); }
    // Fixed in place: callback() refers to it.
    ProgressLine(ProgressLine&&) = delete;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Redraws the line unless it was drawn less than kRedrawInterval ago
    // (the first time once that long has passed since the start).
    void update(const dat::JobProgress& progress);
    // Takes the line off the screen, before other output and at the end.
    void clear();
    // update() as the library's callback; empty when nothing is drawn.
    dat::ProgressCallback callback();

private:
    Sink sink_;
    std::function<Clock::time_point()> now_;
    Clock::time_point started_;
    Clock::time_point drawn_;
    bool shown_ = false;
};

}  // namespace app
