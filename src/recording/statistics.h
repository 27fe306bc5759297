#pragma once
// The recorder's account of its own health, as the members of an object
// text: "'du':12, 'cl':0.153000, 'bs':..., 'br':..., 'bq':..., 'be':...,
// 'w':'None'" (seconds recorded, processor load, bytes from Skype's
// microphone and speaker ports, bytes waiting for the encoder, bytes
// written). Logged when a recording ends and served by the local web API.
#include <cstdint>
#include <mutex>

#include <wx/string.h>

#include "platform/processor_times.h"

namespace recording {

// The counters of a recording's parts; 0 for a part that does not exist.
struct EngineCounters {
    uint64_t inBytes = 0;   // received on the microphone port
    uint64_t outBytes = 0;  // received on the speaker port
    uint64_t queued = 0;    // waiting in the encoder's ring
    uint64_t encoded = 0;   // sample bytes written to the file
};

// The share of processor time spent busy between two readings (the first
// reading: since boot); 1 when no processor time passed.
//
// Threads: any; m_lock guards the previous reading.
class ProcessorLoad {
public:
    double Next(const platform::ProcessorTimes& now);

private:
    std::mutex m_lock;
    platform::ProcessorTimes m_previous;
};

// The members, numbers written the same way in every locale.
wxString FormatStatistics(long seconds, double load, const EngineCounters& counters);

}  // namespace recording
