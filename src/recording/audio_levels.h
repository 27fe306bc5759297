#pragma once
// The peaks the toolbar's two level meters show. The audio side notes the
// peak of every block it handles (100 a second per side); the toolbar takes
// them at display rate. A take returns the highest peak noted since the
// previous take and starts a new window, so a loud block between two takes
// is shown rather than lost, and the GUI thread is not woken per block.
//
// Threads: Note from the audio thread and the capture callback thread;
// Take from the GUI thread. Each side is one atomic; no lock.
#include <array>
#include <atomic>

class AudioLevels {
public:
    enum Side { kSpeaker = 0, kMicrophone = 1 };

    // The peak (0..128) of a block of side.
    void Note(Side side, int peak);
    // The highest peak noted since the last Take of side; 0 when none.
    int Take(Side side);

    // The levels of the running program: the recording engine notes, the
    // toolbar takes.
    static AudioLevels& Shared();

private:
    std::array<std::atomic<int>, 2> m_peaks{};
};
