#include "InterruptWatch.h"

#include <csignal>
#include <iostream>
#include <pthread.h>

namespace zbhost {

namespace {

// SIGUSR2 only ends the watch when no signal came.
sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : { SIGINT, SIGTERM, SIGHUP, SIGUSR2 })
        sigaddset(&set, s);
    return set;
}

} // namespace

InterruptWatch::InterruptWatch()
{
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    watcher_ = std::thread([this, set] {
        int s = 0;
        if (sigwait(&set, &s) == 0 && s != SIGUSR2) {
            signal_ = s;
            stop_ = true;
        }
    });
}

InterruptWatch::~InterruptWatch() { finish(); }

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
