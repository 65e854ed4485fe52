/*
 * Counts finished files and redraws one terminal line in place. The public methods take the mutex,
 * and clear() and draw() rely on it being held, since locking it again would deadlock. Redraws are
 * limited by time, while messages are written at once.
 */
#include "Progress.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace zbhost {

namespace {

// A terminal shows no more than this many lines a second; the last file always draws.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// Rounds to whole seconds first, so 59.6 gives "1:00" rather than "0:60"; 3725 gives "1:02:05".
std::string durationText(double seconds)
{
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

} // namespace

Progress::Progress(std::optional<std::size_t> total, std::ostream& err)
    : err_(err)
    , total_(total)
    , shown_(&err == &std::cerr && isatty(STDERR_FILENO) == 1)
    , start_(Clock::now())
{
}

void Progress::message(const std::string& line)
{
    std::lock_guard lock(mutex_);
    clear();
    // Written even when no progress line is shown; only the clearing and redrawing depend on the
    // terminal.
    err_ << line << '\n';
    if (finished_ != 0)
        draw();
}

void Progress::done(Outcome outcome)
{
    std::lock_guard lock(mutex_);
    ++finished_;
    // The comparison adds 1 or 0, so a failed or skipped file also counts as finished.
    failed_ += outcome == Outcome::Failed;
    skipped_ += outcome == Outcome::Skipped;
    const auto now = Clock::now();
    if (now - drawn_ >= kRedrawEvery || (total_ && finished_ == *total_)) {
        drawn_ = now;
        draw();
    }
}

void Progress::end()
{
    std::lock_guard lock(mutex_);
    clear();
    // Later calls to draw() and clear() then do nothing, though messages still come out.
    shown_ = false;
}

void Progress::clear()
{
    if (shown_)
        err_ << "\r\033[K" << std::flush;
}

void Progress::draw()
{
    if (!shown_)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::ostringstream line;
    line << "\rzbhost: " << finished_;
    if (total_)
        line << " of " << *total_;
    line << " done, " << failed_ << " failed";
    if (skipped_ != 0)
        line << ", " << skipped_ << " skipped";
    if (seconds > 0) {
        const double rate = static_cast<double>(finished_) / seconds;
        line.precision(rate < 10 ? 2 : 0);
        line << ", " << std::fixed << rate << " files/s";
        // With 30 of 100 files finished in 15 seconds the rate is 2.00 and 70 / 2 gives "0:35
        // left". The test against the total also keeps the unsigned subtraction from wrapping.
        if (total_ && rate > 0 && finished_ < *total_)
            line << ", " << durationText(static_cast<double>(*total_ - finished_) / rate)
                 << " left";
    }
    // The escape erases what a longer earlier line left to the right.
    err_ << line.str() << "\033[K" << std::flush;
}

} // namespace zbhost
