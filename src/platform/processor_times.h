#pragma once
// The machine's processor times, for the recorder's load figure: the first
// line of /proc/stat, summed over every processor since boot, in the
// kernel's clock ticks. Any thread.
#include <cstdint>

namespace platform {

struct ProcessorTimes {
    uint64_t total = 0;  // every field: busy and idle
    uint64_t idle = 0;   // idle + iowait
};

// Zeros when the file cannot be read or has no "cpu" line.
ProcessorTimes ReadProcessorTimes(const char* statFile = "/proc/stat");

}  // namespace platform
