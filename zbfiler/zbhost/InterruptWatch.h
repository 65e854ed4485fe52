#pragma once
/// Turns SIGINT, SIGTERM and SIGHUP into a flag that the saves look at, so that an interrupted
/// save removes its temporary file and leaves an existing output as it was. The signals are
/// blocked in every thread and taken by one watching thread; where no thread can be made, by a
/// handler that sets the same flag.

#include <atomic>
#include <thread>

namespace zbhost {

class InterruptWatch {
public:
    /// Make it before any other thread, so that every thread inherits the blocked signals.
    InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    ~InterruptWatch();

    const std::atomic<bool>& stop() const { return stop_; }

    /// `status`, or, when a signal came, dies of that signal as it would have at once.
    int exitStatus(int status);

private:
    void finish();
    static void onSignal(int signal);

    std::atomic<bool> stop_ { false };
    std::atomic<int> signal_ { 0 };
    std::thread watcher_;
};

} // namespace zbhost
