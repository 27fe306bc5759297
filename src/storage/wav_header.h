#pragma once
// The 44-byte header of the program's recordings: RIFF WAVE, PCM, 2
// channels, 16000 Hz, 16 bits (64000 bytes a second, 4 bytes a frame). All
// numbers little-endian. While a recording is written its two sizes are
// placeholders or lag behind; they are brought up to date in place.
#include <cstdint>

namespace wavheader {

constexpr int kBytes = 44;
constexpr int kSampleRate = 16000;
constexpr int kBytesPerFrame = 4;
constexpr int kBytesPerSecond = kSampleRate * kBytesPerFrame;
constexpr uint32_t kPlaceholderRiffSize = 0xFFFFFFFF;

// The header with the given data size; the RIFF size is the placeholder
// when placeholder is set, else data + 36 (at most 0x7FFFFFFF).
void Build(uint8_t (&header)[kBytes], uint32_t dataBytes, bool placeholder);

// The header is the program's format, whatever its two sizes say.
bool IsOwnFormat(const uint8_t* header);

uint32_t RiffSize(const uint8_t* header);
uint32_t DataSize(const uint8_t* header);

// The data size of sampleBytes: whole frames, at most what 32 bits hold.
uint32_t WholeFrameBytes(uint64_t sampleBytes);

// Writes the two sizes for dataBytes into the open file's header (two
// 4-byte writes in place). 0, or the errno value of the failed write.
int WriteSizes(int fd, uint32_t dataBytes);

}  // namespace wavheader
