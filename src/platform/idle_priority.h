#pragma once
// Background work that must never slow down a recording runs at the
// processor's idle priority: the scheduler gives it only time that nothing
// else wants.
namespace platform {

// Moves the calling thread to the idle scheduling class (and the lowest
// nice value, for kernels or containers that refuse the class). False
// when neither could be set.
bool RunThisThreadWhenIdle();

}  // namespace platform
