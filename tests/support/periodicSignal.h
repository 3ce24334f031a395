#ifndef QZ_TESTS_SUPPORT_PERIODICSIGNAL_H
#define QZ_TESTS_SUPPORT_PERIODICSIGNAL_H

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>

#include <gtest/gtest.h>

namespace qztest {

// SIGALRM for the creating thread every period from a process timer, with a
// handler installed with SA_RESTART, as a host application's periodic
// timer or profiler would have it. The timer stops by itself after limit
// signals, so that a wait that every signal restarts still ends, late, and
// fails its test instead of hanging it. The handler that was installed
// before comes back at the end.
class PeriodicSignal {
public:
    PeriodicSignal(std::chrono::milliseconds period, int limit)
    {
        fired = 0;
        remaining = limit;
        struct sigaction action{};
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        EXPECT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = ::gettid();
        EXPECT_EQ(::timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(period).count();
        const timespec every{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const itimerspec timing{every, every};
        EXPECT_EQ(::timer_settime(timer, 0, &timing, nullptr), 0);
    }
    ~PeriodicSignal()
    {
        // Blocked while the timer goes, so that no signal of it meets the
        // handler restored behind it.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        ::timer_delete(timer);
        const timespec none{};
        while (::sigtimedwait(&alarm, nullptr, &none) == SIGALRM) {
        }
        ::sigaction(SIGALRM, &previous, nullptr);
        ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    }
    PeriodicSignal(const PeriodicSignal&) = delete;
    PeriodicSignal& operator=(const PeriodicSignal&) = delete;

    // Signals handled so far.
    static int count() { return fired; }

private:
    static void onSignal(int)
    {
        fired = fired + 1;
        remaining = remaining - 1;
        if (remaining == 0) {
            const itimerspec stop{};
            ::timer_settime(timer, 0, &stop, nullptr);
        }
    }

    inline static volatile std::sig_atomic_t fired = 0;
    inline static volatile std::sig_atomic_t remaining = 0;
    inline static timer_t timer{};
    struct sigaction previous{};
};

} // namespace qztest

#endif
