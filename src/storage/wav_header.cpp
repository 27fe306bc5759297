#include "storage/wav_header.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace wavheader {
namespace {

constexpr uint64_t kMaxRiffSize = 0x7FFFFFFF;

void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

void PutLe16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

uint32_t Le32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint32_t RiffSizeFor(uint32_t dataBytes)
{
    return uint32_t(std::min<uint64_t>(uint64_t(dataBytes) + 36, kMaxRiffSize));
}

}  // namespace

void Build(uint8_t (&header)[kBytes], uint32_t dataBytes, bool placeholder)
{
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, placeholder ? kPlaceholderRiffSize : RiffSizeFor(dataBytes));
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);
    PutLe16(header + 22, 2);
    PutLe32(header + 24, kSampleRate);
    PutLe32(header + 28, kBytesPerSecond);
    PutLe16(header + 32, kBytesPerFrame);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, dataBytes);
}

bool IsOwnFormat(const uint8_t* header)
{
    uint8_t own[kBytes];
    Build(own, 0, true);
    // Everything but the RIFF size (4..7) and the data size (40..43).
    return std::memcmp(header, own, 4) == 0 && std::memcmp(header + 8, own + 8, 32) == 0;
}

uint32_t RiffSize(const uint8_t* header)
{
    return Le32(header + 4);
}

uint32_t DataSize(const uint8_t* header)
{
    return Le32(header + 40);
}

uint32_t WholeFrameBytes(uint64_t sampleBytes)
{
    return uint32_t(std::min<uint64_t>(sampleBytes - sampleBytes % kBytesPerFrame, 0xFFFFFFFC));
}

int WriteSizes(int fd, uint32_t dataBytes)
{
    uint8_t field[4];
    PutLe32(field, RiffSizeFor(dataBytes));
    if (::pwrite(fd, field, 4, 4) != 4)
        return errno ? errno : EIO;
    PutLe32(field, dataBytes);
    if (::pwrite(fd, field, 4, 40) != 4)
        return errno ? errno : EIO;
    return 0;
}

}  // namespace wavheader
