#pragma once
/// A batch's progress line on stderr, shown only when stderr is a terminal: files done (of how
/// many, when that is known), failed and skipped, files a second and, with a total, the time
/// left. Messages printed through it clear the line first. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

namespace zbhost {

class Progress {
public:
    enum class Outcome { Done, Skipped, Failed };

    /// Messages go to `err`; the line is drawn only when `err` is std::cerr on a terminal.
    explicit Progress(std::optional<std::size_t> total, std::ostream& err = std::cerr);

    void message(const std::string& line);
    void done(Outcome outcome);
    /// Clears the line for good.
    void end();

private:
    void clear();
    void draw();

    using Clock = std::chrono::steady_clock;

    std::mutex mutex_;
    std::ostream& err_;
    std::optional<std::size_t> total_;
    std::size_t finished_ = 0;
    std::size_t failed_ = 0;
    std::size_t skipped_ = 0;
    bool shown_;
    Clock::time_point start_;
    Clock::time_point drawn_ {};
};

} // namespace zbhost
