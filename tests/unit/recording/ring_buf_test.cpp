#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "app/links.h"
#include "app/product.h"
#include "recording/ring_buf.h"
#include "recording_test_util.h"
#include "support/command_receiver.h"
#include "support/test_support.h"

using testsupport::CapturedLog;

namespace {

std::vector<uint8_t> Counting(size_t count, uint8_t first = 0)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

size_t CountLines(CapturedLog& log, const wxString& text)
{
    const auto lines = log.Lines();
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text == text; }));
}

class RingBufTest : public ::testing::Test {
protected:
    void SetUp() override { appcmd::SetToolbarTarget(&toolbar); }
    void TearDown() override { appcmd::SetToolbarTarget(nullptr); }
    CapturedLog log;
    CommandReceiver toolbar;
};

TEST_F(RingBufTest, FillingToCapacityIsNoOverrunButOneByteMoreIs)
{
    QMXRingBuf ring(QMXRingBuf::kRecordingCapacity, "Encoder");
    ASSERT_EQ(ring.Init(), 0);
    ASSERT_EQ(ring.GetCapacity(), 1048320u);
    const auto unit = Counting(640);
    for (uint32_t written = 0; written < ring.GetCapacity(); written += 640)
        ASSERT_EQ(ring.Write(unit.data(), 640), 640);
    EXPECT_EQ(ring.GetFill(), 1048320u);
    EXPECT_FALSE(ring.HasOverrun());
    EXPECT_EQ(CountLines(log, "Encoder: Ring Buffer overrun"), 0u);
    EXPECT_TRUE(toolbar.Drain().empty());

    const uint8_t extra = 0xAB;
    EXPECT_EQ(ring.Write(&extra, 1), 1);
    EXPECT_EQ(ring.GetFill(), 1048320u);
    EXPECT_TRUE(ring.HasOverrun());
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, wxLOG_Warning);
    EXPECT_EQ(lines.back().text, "Encoder: Ring Buffer overrun");
    const auto& posted = toolbar.Drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, CMD_TOOLBAR_STATUS);
    EXPECT_EQ(posted[0].text, StatusTextWithLink("Data loss occurred!", product::ServiceBaseUrl()
                                                     + "/blog/2008/08/encoding-data-loss/"));
}

// An overrun drops the oldest bytes, in whole units of the size the ring was
// made with, so what remains is in order and a reader of fixed-size units
// stays on their grid: a unit is never half old and half new.
TEST_F(RingBufTest, OverrunsDropTheOldestWholeUnits)
{
    const struct {
        uint32_t dropUnit;
        uint16_t extra;
        uint32_t expectedFill;
        uint8_t firstKept;  // the value (= position) of the oldest byte kept
    } cases[] = {
        {1, 3, 1000, 3},    // exactly what the write needs
        {100, 3, 903, 100}, // a whole unit for 3 bytes
        {100, 150, 950, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.dropUnit << " extra " << c.extra);
        QMXRingBuf ring(1000, "PlayBufCache", c.dropUnit);
        ASSERT_EQ(ring.Init(), 0);
        std::vector<uint8_t> old(1000);
        for (size_t i = 0; i < old.size(); ++i)
            old[i] = uint8_t(i % 250);
        ASSERT_EQ(ring.Write(old.data(), 1000), 1000);
        const std::vector<uint8_t> newer(c.extra, 0xF1);
        ring.Write(newer.data(), c.extra);
        EXPECT_TRUE(ring.HasOverrun());
        ASSERT_EQ(ring.GetFill(), c.expectedFill);

        std::vector<uint8_t> out(c.expectedFill);
        ASSERT_EQ(ring.Read(out.data(), uint16_t(out.size())), int(out.size()));
        std::vector<uint8_t> expected(old.begin() + (1000 - (c.expectedFill - c.extra)), old.end());
        expected.insert(expected.end(), newer.begin(), newer.end());
        EXPECT_EQ(expected.front(), uint8_t(c.firstKept % 250));
        EXPECT_EQ(out, expected);
    }
}

// A writer that keeps outrunning the reader overruns on every write: the
// first overrun is reported at once, the rest are summed up in one line
// (here when the ring goes) instead of one line and one status each.
TEST_F(RingBufTest, ContinuousOverrunsAreReportedOncePerSecondWithACount)
{
    {
        QMXRingBuf ring(640 * 4, "Encoder", 640);
        ASSERT_EQ(ring.Init(), 0);
        const auto block = Counting(320);
        for (int i = 0; i < 2000; ++i)
            ring.Write(block.data(), 320);
        EXPECT_EQ(CountLines(log, "Encoder: Ring Buffer overrun"), 1u);
        EXPECT_EQ(toolbar.Drain().size(), 1u);
    }
    const auto lines = rectest::WrittenLines(log);
    ASSERT_EQ(lines.size(), 2u);
    // 2000 writes of 320 bytes into 2560: the first 8 fit, every second one
    // of the rest drops a 640-byte unit.
    EXPECT_EQ(lines[1], "Encoder: Ring Buffer overrun 995 times, 636800 bytes dropped");
}

// Writes and reads that cross the end of the storage, at the positions
// where off-by-one faults hide. Each case fills the ring up to start, reads
// that away, then writes a chunk of length at start and reads it back.
TEST_F(RingBufTest, ChunksCrossingTheEndComeBackWhole)
{
    constexpr uint32_t kCapacity = 1000;
    const struct {
        uint32_t start;
        uint16_t length;
    } cases[] = {
        {360, 640},  // ends exactly at the end: the next byte goes to 0
        {900, 640},  // 100 before the end: 100 at the end, 540 from the start
        {0, 990},    {999, 2},    {1, 989},    {500, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " length " << c.length);
        QMXRingBuf ring(kCapacity, "t");
        ASSERT_EQ(ring.Init(), 0);
        std::vector<uint8_t> scratch(kCapacity);
        if (c.start > 0) {
            ring.Write(scratch.data(), uint16_t(c.start));
            ring.Read(scratch.data(), uint16_t(c.start));
        }
        const auto chunk = Counting(c.length, 7);
        ASSERT_EQ(ring.Write(chunk.data(), c.length), c.length);
        const auto tail = Counting(10, 200);
        ring.Write(tail.data(), 10);  // lands right after the chunk
        EXPECT_EQ(ring.GetFill(), c.length + 10u);
        std::vector<uint8_t> out(c.length);
        ASSERT_EQ(ring.Read(out.data(), c.length), c.length);
        EXPECT_EQ(out, chunk);
        std::vector<uint8_t> after(10);
        ring.Read(after.data(), 10);
        EXPECT_EQ(after, tail);
        EXPECT_EQ(ring.GetFill(), 0u);
    }
}

TEST_F(RingBufTest, ReadingMoreThanTheFillEmptiesIt)
{
    QMXRingBuf ring(1000, "t");
    ASSERT_EQ(ring.Init(), 0);
    const auto bytes = Counting(100, 1);
    ring.Write(bytes.data(), 100);
    std::vector<uint8_t> out(640);
    EXPECT_EQ(ring.Read(out.data(), 640), 640);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    EXPECT_EQ(ring.GetFill(), 0u);
}

// One writer and one reader thread move 40 MB through the ring in chunks of
// every size up to 640 bytes; the reader asks only for what GetFill shows and
// the writer never outruns the free space, so every byte must arrive once and
// in order.
TEST_F(RingBufTest, OneWriterAndOneReaderLoseNothing)
{
    QMXRingBuf ring(QMXRingBuf::kRecordingCapacity, "Encoder");
    ASSERT_EQ(ring.Init(), 0);
    constexpr uint64_t kTotal = 40u * 1000 * 1000;
    auto byteAt = [](uint64_t i) { return uint8_t((i * 7 + (i >> 13)) & 0xFF); };

    std::thread writer([&] {
        std::mt19937 random(1);
        uint8_t chunk[640];
        for (uint64_t sent = 0; sent < kTotal;) {
            const uint16_t length = uint16_t(std::min<uint64_t>(1 + random() % 640, kTotal - sent));
            while (ring.GetCapacity() - ring.GetFill() < length)
                std::this_thread::yield();
            for (uint16_t i = 0; i < length; ++i)
                chunk[i] = byteAt(sent + i);
            ring.Write(chunk, length);
            sent += length;
        }
    });
    uint64_t received = 0;
    uint64_t mismatches = 0;
    std::mt19937 random(2);
    uint8_t chunk[640];
    while (received < kTotal) {
        const uint16_t wanted = uint16_t(1 + random() % 640);
        const uint32_t fill = ring.GetFill();
        if (fill == 0) {
            std::this_thread::yield();
            continue;
        }
        const uint16_t length = uint16_t(std::min<uint32_t>(wanted, fill));
        ring.Read(chunk, length);
        for (uint16_t i = 0; i < length; ++i)
            mismatches += chunk[i] != byteAt(received + i);
        received += length;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_FALSE(ring.HasOverrun());
    EXPECT_EQ(ring.GetFill(), 0u);
}

}  // namespace
