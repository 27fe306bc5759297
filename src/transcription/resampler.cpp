#include "transcription/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace transcription {

namespace {

constexpr double kCutoff = 0.9;      // share of the lower Nyquist frequency kept
constexpr int kZeroCrossings = 16;   // of the sinc on each side
constexpr double kKaiserBeta = 8.0;  // about 80 dB of stop-band attenuation

double BesselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

}  // namespace

Resampler::Resampler(int inRate, int outRate)
{
    const int64_t common = std::gcd(int64_t(inRate), int64_t(outRate));
    m_up = outRate / common;
    m_down = inRate / common;
    // The filter's cut-off in cycles per input sample.
    const double cutoff = kCutoff * 0.5 * std::min(1.0, double(m_up) / double(m_down));
    m_half = int(std::ceil(kZeroCrossings / (2 * cutoff)));
    const int width = 2 * m_half;
    m_taps.resize(size_t(m_up) * size_t(width));
    const double window = BesselI0(kKaiserBeta);
    for (int64_t phase = 0; phase < m_up; ++phase) {
        // Output instant = input sample n + phase/m_up; tap j weighs input
        // n - m_half + 1 + j, at distance d from the instant.
        const double fraction = double(phase) / double(m_up);
        for (int j = 0; j < width; ++j) {
            const double d = fraction + double(m_half - 1 - j);
            const double x = 2 * cutoff * d;
            const double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
            const double r = d / m_half;
            const double kaiser = std::abs(r) >= 1 ? 0 : BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / window;
            m_taps[size_t(phase) * width + size_t(j)] = float(2 * cutoff * sinc * kaiser);
        }
    }
    // Silence before the first sample.
    m_input.assign(size_t(m_half), 0.0f);
    m_inputStart = -m_half;
}

void Resampler::Push(const int16_t* samples, size_t count, std::vector<int16_t>& out)
{
    m_input.insert(m_input.end(), samples, samples + count);
    m_inputCount += int64_t(count);
    // An output instant needs the inputs up to m_half after it.
    Produce(out, m_inputStart + int64_t(m_input.size()) - m_half);
}

void Resampler::Finish(std::vector<int16_t>& out)
{
    // Silence after the last sample, enough for an output instant at it.
    m_input.insert(m_input.end(), size_t(m_half) + 1, 0.0f);
    const size_t before = out.size();
    const int64_t total = (m_inputCount * m_up + m_down / 2) / m_down;
    const int64_t wanted = total - m_next;
    Produce(out, m_inputStart + int64_t(m_input.size()) - m_half);
    if (wanted >= 0 && out.size() - before > size_t(wanted))
        out.resize(before + size_t(wanted));
}

// Produces the output samples whose instant lies before input sample
// limit, then forgets the input no later output needs.
void Resampler::Produce(std::vector<int16_t>& out, int64_t limit)
{
    const int width = 2 * m_half;
    for (;;) {
        const int64_t position = m_next * m_down;
        const int64_t n = position / m_up;
        if (n >= limit)
            break;
        const int64_t phase = position % m_up;
        const float* taps = &m_taps[size_t(phase) * width];
        const float* input = &m_input[size_t(n - m_half + 1 - m_inputStart)];
        double sum = 0;
        for (int j = 0; j < width; ++j)
            sum += double(taps[j]) * input[j];
        out.push_back(int16_t(std::clamp(std::lround(sum), -32768L, 32767L)));
        ++m_next;
    }
    const int64_t keepFrom = (m_next * m_down) / m_up - m_half + 1;
    if (keepFrom > m_inputStart) {
        m_input.erase(m_input.begin(), m_input.begin() + (keepFrom - m_inputStart));
        m_inputStart = keepFrom;
    }
}

}  // namespace transcription
