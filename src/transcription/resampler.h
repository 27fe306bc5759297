#pragma once
// A streaming sample-rate converter for one channel of 16-bit samples: a
// Kaiser-windowed sinc low-pass (cut-off at 90 % of the lower rate's
// Nyquist frequency), evaluated in polyphase form for the ratio of the two
// rates in lowest terms. Used for MP3s made at a rate other than the
// decoder's 16 kHz.
//
// Threads: one thread per object.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace transcription {

class Resampler {
public:
    Resampler(int inRate, int outRate);

    // Appends to out the output samples the input so far determines.
    void Push(const int16_t* samples, size_t count, std::vector<int16_t>& out);
    // The input has ended: appends the remaining output samples, so that
    // the whole output is round(input count x outRate / inRate) long.
    void Finish(std::vector<int16_t>& out);

private:
    void Produce(std::vector<int16_t>& out, int64_t limit);

    int64_t m_up = 1;    // output rate / gcd
    int64_t m_down = 1;  // input rate / gcd
    int m_half = 0;      // input samples on each side of an output instant
    std::vector<float> m_taps;  // m_up phases x 2*m_half taps
    std::vector<float> m_input;  // input samples from m_inputStart on
    int64_t m_inputStart = 0;
    int64_t m_inputCount = 0;  // real input samples pushed
    int64_t m_next = 0;        // next output sample's index
};

}  // namespace transcription
