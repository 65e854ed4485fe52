#include "InterruptWatch.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <system_error>

namespace zbhost {

namespace {

constexpr int kInterrupts[] = { SIGINT, SIGTERM, SIGHUP };

// The watch that the handler tells, when there is no watching thread.
std::atomic<InterruptWatch*> handled { nullptr };

// SIGUSR2 only ends the watch when no signal came.
sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kInterrupts)
        sigaddset(&set, s);
    sigaddset(&set, SIGUSR2);
    return set;
}

} // namespace

void InterruptWatch::onSignal(int s)
{
    // Lock-free atomics only: safe in a signal handler.
    if (InterruptWatch* watch = handled.load()) {
        watch->signal_ = s;
        watch->stop_ = true;
    }
}

InterruptWatch::InterruptWatch()
{
    const sigset_t set = watchedSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    try {
        watcher_ = std::thread([this, set] {
            int s = 0;
            if (sigwait(&set, &s) == 0 && s != SIGUSR2) {
                signal_ = s;
                stop_ = true;
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit, no memory for its stack): the signals are
        // taken by a handler that sets the same flags, and the work goes on without the watcher.
        handled = this;
        struct sigaction action { };
        action.sa_handler = &InterruptWatch::onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int s : kInterrupts)
            sigaction(s, &action, nullptr);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

InterruptWatch::~InterruptWatch()
{
    finish();
    handled = nullptr;
}

void InterruptWatch::finish()
{
    if (!watcher_.joinable())
        return;
    if (!stop_)
        pthread_kill(watcher_.native_handle(), SIGUSR2);
    watcher_.join();
}

int InterruptWatch::exitStatus(int status)
{
    finish();
    const int s = signal_;
    if (s == 0)
        return status;
    std::cout.flush();
    std::cerr << "zbhost: interrupted\n" << std::flush;
    std::signal(s, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, s);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(s);
    return status; // not reached for the signals watched
}

} // namespace zbhost
