#pragma once
// A new thread is put on its creator's processor and, while the creator keeps
// that busy, waits there until the scheduler moves it, which can take some
// milliseconds. A thread meant to run beside its creator is moved off it at
// once; it may run on any other processor.
#include <pthread.h>
#include <sched.h>

namespace archive {

// Only a hint: with a single processor, or where the call is refused, the
// thread stays where it is.
inline void moveOffThisProcessor(pthread_t thread) noexcept {
    cpu_set_t others;
    const int here = ::sched_getcpu();
    if (here < 0 || ::sched_getaffinity(0, sizeof others, &others) != 0) return;
    CPU_CLR(here, &others);
    if (CPU_COUNT(&others) > 0) ::pthread_setaffinity_np(thread, sizeof others, &others);
}

}  // namespace archive
