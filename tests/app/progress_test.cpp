// The progress line: its text, how often it is drawn, and that it is gone
// at the end.

#include <gtest/gtest.h>

#include "progress.hpp"

namespace {

using namespace std::chrono_literals;
using app::ProgressLine;

// Time left is the elapsed time per file times the files still to do. For example, 1 file in 1 s
// with 999 left gives 999 s, shown as 16:39. When no time has elapsed, neither the rate nor the
// time left is shown.
TEST(Progress, TextShowsFilesBytesRateAndTimeLeft) {
    const struct {
        dat::JobProgress progress;
        std::chrono::duration<double> elapsed;
        const char* text;
    } cases[] = {
        {{0, 10, 0}, 0s, "0/10 files, 0 B"},
        {{5, 10, 1536}, 2s, "5/10 files, 1.5 KiB, 768 B/s, 0:02 left"},
        {{1, 1000, 3 * 1024 * 1024}, 1s, "1/1000 files, 3.0 MiB, 3.0 MiB/s, 16:39 left"},
        {{1, 10'000, 5ull << 40}, 2s, "1/10000 files, 5.0 TiB, 2.5 TiB/s, 5:33:18 left"},
        {{7, 7, 100}, 0.5s, "7/7 files, 100 B, 200 B/s, 0:00 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::progress_text(c.progress, c.elapsed), c.text);
}

// Trace: the update at 0 ms is dropped. At 100 ms the line is drawn: 20 B over 0.1 s gives 200
// B/s, and the 0.1 s left shows as 0:01. The update at 150 ms is dropped because only 50 ms have
// passed since the last draw. At 210 ms the rate is 40 B over 0.21 s, shown as 190 B/s. Leaving
// the scope clears the line.
TEST(Progress, DrawsAtMostTenTimesASecondAndClearsAtTheEnd) {
    std::string screen;
    auto now = ProgressLine::Clock::time_point();
    {
        ProgressLine line([&](std::string_view text) { screen += text; }, [&] { return now; });
        auto update = line.callback();
        ASSERT_TRUE(update);
        update({1, 4, 10});  // too soon after the start
        now += 100ms;
        update({2, 4, 20});
        now += 50ms;
        update({3, 4, 30});  // too soon after the last
        now += 60ms;
        update({4, 4, 40});
    }
    EXPECT_EQ(screen,
              "\r2/4 files, 20 B, 200 B/s, 0:01 left\x1b[K"
              "\r4/4 files, 40 B, 190 B/s, 0:00 left\x1b[K"
              "\r\x1b[K");
}

// A quiet line gives an empty callback. The other line's single update comes at its start time,
// which is too soon to draw, so clear has nothing to erase.
TEST(Progress, NothingIsDrawnWithoutATerminalOrWhenQuiet) {
    ProgressLine quiet = ProgressLine::on_terminal(true);
    EXPECT_FALSE(quiet.callback());
    std::string screen;
    {
        ProgressLine never([&](std::string_view text) { screen += text; },
                           [] { return ProgressLine::Clock::time_point(); });
        never.update({1, 1, 1});
        never.clear();
    }
    EXPECT_EQ(screen, "") << "nothing drawn, so nothing to clear";
}

}  // namespace
