/*
 * Formats the progress line and draws it throttled. progress_text builds the text from a
 * JobProgress and the time since the start. ProgressLine keeps that start time, the time of the
 * last draw, and whether a line is on screen. Each draw goes through the sink. On a terminal the
 * sink flushes standard output first and then writes to standard error, so clear() has only one
 * line to remove.
 */
#include "progress.hpp"

#include <unistd.h>

#include <cmath>

#include <fmt/format.h>

#include "standard_output.hpp"

namespace app {
namespace {

// Below 1024 the count is shown in whole bytes. Above that it is divided until it is under 1024 or
// has reached TiB. For example, 3670016 becomes 3584, then 3.5, giving "3.5 MiB".
std::string byte_count(double bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return fmt::format("{} B", static_cast<std::uint64_t>(bytes));
    std::size_t unit = 0;
    for (bytes /= 1024; bytes >= 1024 && unit + 1 < std::size(kUnits); ++unit) bytes /= 1024;
    return fmt::format("{:.1f} {}", bytes, kUnits[unit]);
}

std::string duration(double seconds) {
    // Rounded up, so 7.2 s shows as "0:08". Hours appear only from 3600 s, as in 3725 → "1:02:05".
    const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
    if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

std::string progress_text(const dat::JobProgress& progress, std::chrono::duration<double> elapsed) {
    const double seconds = elapsed.count();
    std::string text = fmt::format("{}/{} files, {}", progress.files_done, progress.files_total,
                                   byte_count(static_cast<double>(progress.bytes_done)));
    // The rate is skipped when no time has passed, which avoids a division by zero.
    if (seconds > 0) text += ", " + byte_count(static_cast<double>(progress.bytes_done) / seconds) + "/s";
    // Needing files_done > 0 avoids a division by zero. Needing files_done <= files_total keeps
    // the unsigned subtraction from wrapping.
    if (progress.files_done > 0 && progress.files_done <= progress.files_total) {
        // The rate so far is applied to the files left: 120 of 1000 files in 1 s gives 1 × 880 /
        // 120 ≈ 7.33 s, shown as "0:08 left".
        const double left = seconds * static_cast<double>(progress.files_total - progress.files_done) /
                            static_cast<double>(progress.files_done);
        text += ", " + duration(left) + " left";
    }
    return text;
}

ProgressLine ProgressLine::on_terminal(bool quiet) {
    Sink sink;
    if (!quiet && ::isatty(STDERR_FILENO) == 1) {
        sink = [](std::string_view text) {
            // Lines printed so far go out first, so that on a shared terminal
            // they stay above the progress line.
            (void)standard_output().flush();
            (void)write_all(STDERR_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        };
    }
    return ProgressLine(std::move(sink), &Clock::now);
}

ProgressLine::ProgressLine(Sink sink, std::function<Clock::time_point()> now)
    : sink_(std::move(sink)), now_(std::move(now)), started_(now_()), drawn_(started_) {}

void ProgressLine::update(const dat::JobProgress& progress) {
    if (!sink_) return;
    const auto now = now_();
    if (now - drawn_ < kRedrawInterval) return;
    drawn_ = now;
    shown_ = true;
    // "\r" returns to the start of the line and "\x1b[K" erases whatever a longer earlier line
    // left past the new text.
    sink_(std::string("\r") + progress_text(progress, now - started_) + "\x1b[K");
}

void ProgressLine::clear() {
    // shown_ is set only after a draw, so clear() writes nothing when nothing was drawn or the
    // sink is empty.
    if (!shown_) return;
    shown_ = false;
    sink_(kClearLine);
}

dat::ProgressCallback ProgressLine::callback() {
    if (!sink_) return {};
    // The lambda captures this, which is why ProgressLine cannot be moved.
    return [this](const dat::JobProgress& progress) { update(progress); };
}

}  // namespace app
