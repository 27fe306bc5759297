#include "recording/audio_levels.h"

void AudioLevels::Note(Side side, int peak)
{
    std::atomic<int>& held = m_peaks[side];
    int current = held.load(std::memory_order_relaxed);
    while (peak > current && !held.compare_exchange_weak(current, peak, std::memory_order_relaxed)) {
    }
}

int AudioLevels::Take(Side side)
{
    return m_peaks[side].exchange(0, std::memory_order_relaxed);
}

AudioLevels& AudioLevels::Shared()
{
    static AudioLevels levels;
    return levels;
}
