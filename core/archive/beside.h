#pragma once
// A new thread is put on its creator's processor and, while the creator keeps
// that busy, waits there until the scheduler moves it, which can take some
// milliseconds. A thread meant to run beside its creator is started on
// another processor, and is then free to run on any. Windows places threads
// itself: there a thread is only started.
#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#endif

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace archive {

// Throws std::system_error as the thread's constructor does. The placing is
// only a hint: with a single processor, or where it is refused, the thread
// starts where the scheduler puts it.
template <typename Thread, typename Work>
Thread startBeside(Work work) {
#ifdef _WIN32
    return Thread{std::move(work)};
#else
    cpu_set_t anywhere;
    const bool placeable = ::sched_getaffinity(0, sizeof anywhere, &anywhere) == 0;
    auto placed = std::make_shared<std::atomic<bool>>(false);
    Thread thread{[anywhere, placeable, placed, work = std::move(work)]() mutable {
        while (!placed->load(std::memory_order_acquire)) std::this_thread::yield();
        if (placeable) ::sched_setaffinity(0, sizeof anywhere, &anywhere);
        work();
    }};
    cpu_set_t others = anywhere;
    const int here = ::sched_getcpu();
    if (placeable && here >= 0) CPU_CLR(here, &others);
    if (placeable && here >= 0 && CPU_COUNT(&others) > 0)
        ::pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
    placed->store(true, std::memory_order_release);
    return thread;
#endif
}

}  // namespace archive
