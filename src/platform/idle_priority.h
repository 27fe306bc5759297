#pragma once
// Background work that must never slow down a recording runs at the
// processor's idle priority: the scheduler gives it only time that nothing
// else wants.
#include <pthread.h>

namespace platform {

// Moves the calling thread to the idle scheduling class (and to nice 19,
// for kernels or containers that refuse the class). False when neither
// could be set.
bool RunThisThreadWhenIdle();

// Puts a thread that runs when idle back into the usual class, so that it
// gets the processor it needs to end (an exit waits for it).
void RunAsUsual(pthread_t thread);

}  // namespace platform
