#include "platform/idle_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool RunThisThreadWhenIdle()
{
    sched_param parameters{};
    const bool idle = pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters) == 0;
    // The nice value is per thread on Linux (its thread id names it).
    const bool nice = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19) == 0;
    return idle || nice;
}

void RunAsUsual(pthread_t thread)
{
    sched_param parameters{};
    pthread_setschedparam(thread, SCHED_OTHER, &parameters);
}

}  // namespace platform
