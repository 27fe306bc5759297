/*
 * Serves a WAV or MP3 file as blocks of 16-bit samples, one vector a side. RecordingAudio::Open
 * picks a source by the file's extension and keeps it once it has opened; the other methods pass
 * their calls on to it. The WAV source splits the interleaved frames straight from the file. In
 * the MP3 source Read pulls pieces through DecodeMore, and the samples pass the delay trimming
 * and, where the rates differ, a resampler on their way to the pending buffers. A failure comes
 * back as false with a readable reason, while the end of the audio is a successful Read with empty
 * vectors.
 */
#include "transcription/recording_audio.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <lame/lame.h>
#include <sys/stat.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "storage/wav_header.h"
#include "transcription/resampler.h"

namespace transcription {

namespace {

constexpr int kRate = 16000;
// What the decoder is given at a time: it keeps at most about 16 KB of
// input, and silently loses what a larger piece brings beyond that.
constexpr size_t kMp3ReadBytes = 1024;
// mpglib's delay before the first decoded sample, on top of the encoder's.
constexpr int kDecoderDelay = 528 + 1;
// A frame of layer III holds at most 1152 samples a channel.
constexpr size_t kFrameSamples = 1152;

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

wxString ErrnoText(int error)
{
    return wxString::FromUTF8(strerror(error));
}

// Opens path for reading; null and why when it cannot.
File OpenFile(const wxString& path, int64_t& size, wxString& why)
{
    // The "e" asks for close-on-exec, so a child process the program starts does not inherit the
    // descriptor.
    File file(fopen(path.fn_str(), "rbe"));
    if (!file) {
        // Saved at once, since the formatting below may change errno.
        const int error = errno;
        why = error == ENOENT ? wxString::Format("the recording %s does not exist", path)
                              : wxString::Format("the recording %s could not be opened: %s", path, ErrnoText(error));
        return nullptr;
    }
    struct stat status {};
    // On Linux fopen also opens a directory for reading, so the kind of file is checked here,
    // before its size is taken as a length of audio.
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        why = wxString::Format("the recording %s is not a regular file", path);
        return nullptr;
    }
    size = int64_t(status.st_size);
    return file;
}

}  // namespace

// What both formats offer RecordingAudio. The destructor is virtual because m_source deletes the
// object through this type.
struct RecordingAudio::Source {
    virtual ~Source() = default;
    virtual int Sides() const = 0;
    virtual int64_t LengthSamples() const = 0;
    virtual bool Read(size_t maxSamples, std::vector<int16_t>& left, std::vector<int16_t>& right, wxString& why) = 0;
};

namespace {

class WavSource : public RecordingAudio::Source {
public:
    bool Open(const wxString& path, wxString& why)
    {
        int64_t size = 0;
        m_file = OpenFile(path, size, why);
        if (!m_file)
            return false;
        uint8_t header[wavheader::kBytes];
        // A file shorter than the header is refused as well. After this read the file stands at
        // the first frame, so Read needs no seek.
        if (fread(header, 1, sizeof header, m_file.get()) != sizeof header || !wavheader::IsOwnFormat(header)) {
            why = wxString::Format("%s is not a recording of the program's format (16 kHz 16-bit stereo PCM WAV)", path);
            return false;
        }
        m_path = path;
        // Rounds down to whole frames: a file of 54 bytes has (54 - 44) / 4 = 2. The size was
        // taken at opening, so what is written later is read but not counted here.
        m_length = (size - wavheader::kBytes) / wavheader::kBytesPerFrame;
        return true;
    }

    int Sides() const override { return 2; }
    int64_t LengthSamples() const override { return m_length; }

    bool Read(size_t maxSamples, std::vector<int16_t>& left, std::vector<int16_t>& right, wxString& why) override
    {
        left.clear();
        right.clear();
        // Bytes carried over from the last call, at most 3, lie at the start and survive the
        // resize as long as maxSamples is at least 1.
        m_bytes.resize(maxSamples * wavheader::kBytesPerFrame);
        // Whole frames only; a frame half written by the recorder is read
        // with the next call.
        const size_t read = fread(m_bytes.data() + m_carry, 1, m_bytes.size() - m_carry, m_file.get()) + m_carry;
        // A short read means either the end or an error; ferror tells them apart, so an error is
        // not taken for the end of the recording.
        if (ferror(m_file.get())) {
            why = wxString::Format("the recording %s could not be read: %s", m_path, ErrnoText(errno));
            return false;
        }
        const size_t frames = read / wavheader::kBytesPerFrame;
        left.resize(frames);
        right.resize(frames);
        for (size_t i = 0; i < frames; ++i) {
            const uint8_t* frame = &m_bytes[i * wavheader::kBytesPerFrame];
            // Low byte first, put together unsigned and then reinterpreted: the bytes FE FF make
            // 0xFFFE, which is -2.
            left[i] = int16_t(uint16_t(frame[0] | frame[1] << 8));
            right[i] = int16_t(uint16_t(frame[2] | frame[3] << 8));
        }
        // With 10 bytes read, 2 frames go out and 2 bytes stay. If not even one frame was
        // complete, source and target are the same bytes, which memmove allows.
        m_carry = read - frames * wavheader::kBytesPerFrame;
        memmove(m_bytes.data(), m_bytes.data() + frames * wavheader::kBytesPerFrame, m_carry);
        return true;
    }

private:
    File m_file;
    wxString m_path;
    int64_t m_length = 0;
    std::vector<uint8_t> m_bytes;
    size_t m_carry = 0;  // bytes of a partial frame kept at m_bytes' start
};

struct HipCloser {
    void operator()(hip_global_flags* hip) const { hip_decode_exit(hip); }
};

// Receives the decoder's messages. One longer than the buffer is cut to 511 bytes, and Trim takes
// off the line end, as the log adds its own.
void DecoderRemark(const char* format, va_list arguments)
{
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    wxLogDebug("MP3 decoder: %s", wxString::FromUTF8(text).Trim());
}

// Decoding runs ahead of reading: DecodeMore appends 16 kHz samples to m_pending, and Read hands
// them out from m_taken on. Both sides get the same number of samples, so one index serves both
// and the length of m_pending[0] stands for either.
class Mp3Source : public RecordingAudio::Source {
public:
    bool Open(const wxString& path, wxString& why)
    {
        m_path = path;
        m_file = OpenFile(path, m_fileSize, why);
        if (!m_file)
            return false;
        // Comes first because it sets m_audioStart, to which StartsWithFrame returns and from
        // which LengthSamples counts.
        SkipId3Tag();
        // The program's MP3s begin with a frame (LAME's tag frame) after
        // the ID3 tag; the decoder would find frames in any noise.
        if (!StartsWithFrame()) {
            why = wxString::Format("%s does not decode as an MP3 (no MPEG audio frame at its start)", path);
            return false;
        }
        m_hip.reset(hip_decode_init());
        if (!m_hip) {
            why = "the MP3 decoder did not start";
            return false;
        }
        // Set before the first decoding call, so that remarks about the first frame are caught
        // too.
        hip_set_errorf(m_hip.get(), DecoderRemark);
        hip_set_debugf(m_hip.get(), DecoderRemark);
        hip_set_msgf(m_hip.get(), DecoderRemark);
        // Decode up to the first frame, for the rate, the channels and the
        // length.
        while (!m_headerSeen) {
            if (!DecodeMore(why))
                return false;
            // Finish succeeds when no header was seen, so the end of the file must be caught here;
            // otherwise the loop would go on for ever. Samples decoded along with the header wait
            // in m_pending for the first Read.
            if (m_ended && !m_headerSeen) {
                why = wxString::Format("%s does not decode as an MP3", path);
                return false;
            }
        }
        return true;
    }

    int Sides() const override { return m_channels; }

    int64_t LengthSamples() const override
    {
        // The tag's count is at the file's own rate and includes the delay. With 442105 samples at
        // 44100 Hz and m_skip at 1105, 441000 remain, which is 160000 at 16 kHz.
        if (m_totalSamples > 0)
            return std::max<int64_t>(0, m_totalSamples - m_skip) * kRate / m_rate;
        if (m_bitrate <= 0)
            return 0;
        // Bits divided by bits a second, the bit rate being in kbit/s: 80000 bytes at 64 kbit/s
        // last 10 s, or 160000 samples. Multiplying first keeps the fraction until the end.
        return (m_fileSize - m_audioStart) * 8 * kRate / (int64_t(m_bitrate) * 1000);
    }

    bool Read(size_t maxSamples, std::vector<int16_t>& left, std::vector<int16_t>& right, wxString& why) override
    {
        // Decodes until a full block waits or the file ends. After the end the blocks get shorter
        // and then empty, which tells the caller to stop.
        while (m_pending[0].size() - m_taken < maxSamples && !m_ended) {
            if (!DecodeMore(why))
                return false;
        }
        const size_t count = std::min(maxSamples, m_pending[0].size() - m_taken);
        for (int side = 0; side < 2; ++side) {
            std::vector<int16_t>& out = side == 0 ? left : right;
            out.clear();
            if (side < m_channels)
                out.assign(m_pending[side].begin() + long(m_taken), m_pending[side].begin() + long(m_taken + count));
        }
        m_taken += count;
        // Keep the pending buffers small: drop what was handed out.
        if (m_taken > (1u << 16)) {
            // The second buffer of a mono file is empty while m_taken is not 0, hence the min.
            for (auto& pending : m_pending)
                pending.erase(pending.begin(), pending.begin() + long(std::min(m_taken, pending.size())));
            m_taken = 0;
        }
        return true;
    }

private:
    void SkipId3Tag()
    {
        unsigned char head[10];
        if (fread(head, 1, sizeof head, m_file.get()) == sizeof head && memcmp(head, "ID3", 3) == 0) {
            // The size has 7 bits in each of 4 bytes and leaves out the 10-byte head: 00 00 02 01
            // is 2 * 128 + 1 = 257, so the audio starts at 267. The flag 0x10 announces a footer
            // of 10 more bytes.
            const int64_t size = int64_t(head[6] & 0x7f) << 21 | int64_t(head[7] & 0x7f) << 14 |
                                 int64_t(head[8] & 0x7f) << 7 | int64_t(head[9] & 0x7f);
            m_audioStart = 10 + size + ((head[5] & 0x10) ? 10 : 0);
        }
        // Without a tag m_audioStart is still 0, and this gives back the bytes just looked at.
        fseeko(m_file.get(), m_audioStart, SEEK_SET);
    }

    bool StartsWithFrame()
    {
        unsigned char sync[2];
        // A frame starts with 11 set bits: FF, then the top three of the next byte. The seek
        // afterwards leaves both bytes for the decoder.
        const bool frame = fread(sync, 1, 2, m_file.get()) == 2 && sync[0] == 0xFF && (sync[1] & 0xE0) == 0xE0;
        fseeko(m_file.get(), m_audioStart, SEEK_SET);
        return frame;
    }

    // Reads and decodes the next piece of the file; at its end, the
    // resamplers' last samples and the check that every frame came.
    bool DecodeMore(wxString& why)
    {
        unsigned char bytes[kMp3ReadBytes];
        const size_t read = fread(bytes, 1, sizeof bytes, m_file.get());
        if (ferror(m_file.get())) {
            why = wxString::Format("the recording %s could not be read: %s", m_path, ErrnoText(errno));
            return false;
        }
        if (read == 0)
            return Finish(why);
        short pcm[2][kFrameSamples * 4];
        // The bytes are handed over in the first pass; the later ones pass a length of 0 to fetch
        // further frames the decoder has buffered, until it gives no samples. Passing the length
        // again would feed the same bytes twice.
        size_t length = read;
        for (;;) {
            mp3data_struct data{};
            int delay = -1, padding = -1;
            const int samples = hip_decode1_headersB(m_hip.get(), bytes, length, pcm[0], pcm[1], &data, &delay, &padding);
            length = 0;
            if (samples < 0) {
                why = wxString::Format("%s does not decode as an MP3 (a damaged frame after %ld frames)", m_path,
                                       long(m_frames));
                return false;
            }
            // Must come before Take: until Header has run, m_channels is 0 and the samples would
            // be dropped.
            if (data.header_parsed && !m_headerSeen)
                Header(data);
            // A delay still at -1 is unknown, and m_skip stays at the decoder's own 529. An
            // encoder delay of 576 makes it 1105.
            if (delay >= 0 && m_frames == 0)
                m_skip = kDecoderDelay + delay;
            if (samples == 0)
                break;
            ++m_frames;
            Take(pcm, size_t(samples));
        }
        return true;
    }

    void Header(const mp3data_struct& data)
    {
        m_headerSeen = true;
        // Falling back to kRate keeps LengthSamples from dividing by 0.
        m_rate = data.samplerate > 0 ? data.samplerate : kRate;
        m_channels = data.stereo >= 2 ? 2 : 1;
        m_bitrate = data.bitrate;
        m_totalFrames = data.totalframes;
        m_totalSamples = int64_t(data.nsamp);
        if (m_rate != kRate) {
            // One resampler a side, since each keeps the past input of its own channel.
            for (int side = 0; side < m_channels; ++side)
                m_resamplers[side] = std::make_unique<Resampler>(m_rate, kRate);
        }
    }

    void Take(short (&pcm)[2][kFrameSamples * 4], size_t samples)
    {
        size_t from = 0;
        // The delay is counted at the file's rate, so it is cut before resampling, and it may span
        // frames: of 1105 samples, a first frame of 576 goes whole, and the next loses 529 and
        // keeps 47.
        if (m_skipped < m_skip) {
            from = size_t(std::min<int64_t>(m_skip - m_skipped, int64_t(samples)));
            m_skipped += int64_t(from);
        }
        for (int side = 0; side < m_channels; ++side) {
            if (m_resamplers[side])
                m_resamplers[side]->Push(pcm[side] + from, samples - from, m_pending[side]);
            else
                m_pending[side].insert(m_pending[side].end(), pcm[side] + from, pcm[side] + samples);
        }
    }

    bool Finish(wxString& why)
    {
        m_ended = true;
        for (int side = 0; side < m_channels; ++side) {
            if (m_resamplers[side])
                m_resamplers[side]->Finish(m_pending[side]);
        }
        // The tag frame at the start counts the frames the encoder wrote:
        // fewer decoded means the file was cut short.
        if (m_headerSeen && m_totalFrames > 0 && m_frames < m_totalFrames) {
            why = wxString::Format("%s is cut short: %ld of its %d MP3 frames are there", m_path, long(m_frames),
                                   m_totalFrames);
            return false;
        }
        return true;
    }

    wxString m_path;
    File m_file;
    int64_t m_fileSize = 0;
    int64_t m_audioStart = 0;
    std::unique_ptr<hip_global_flags, HipCloser> m_hip;
    bool m_headerSeen = false;
    bool m_ended = false;
    int m_rate = kRate;
    int m_channels = 0;
    int m_bitrate = 0;
    int m_totalFrames = 0;
    int64_t m_totalSamples = 0;
    int64_t m_frames = 0;   // frames that gave samples
    int64_t m_skip = kDecoderDelay;  // samples at the start that are delay, not audio
    // delay samples dropped so far, up to m_skip
    int64_t m_skipped = 0;
    // null when the file is already at 16 kHz
    std::unique_ptr<Resampler> m_resamplers[2];
    std::vector<int16_t> m_pending[2];  // 16 kHz samples decoded, from m_taken on not yet read
    size_t m_taken = 0;
};

}  // namespace

// Constructor and destructor are defined here because unique_ptr needs the complete Source to
// delete it, and the header only declares it.
RecordingAudio::RecordingAudio() = default;
RecordingAudio::~RecordingAudio() = default;

bool RecordingAudio::Open(const wxString& path, wxString& why)
{
    // The old source goes first, so after a failed Open nothing is open. Opening the same path
    // again starts from its first sample.
    m_source.reset();
    const wxString extension = wxFileName(path).GetExt().Lower();
    if (extension == "wav") {
        auto wav = std::make_unique<WavSource>();
        if (!wav->Open(path, why))
            return false;
        m_source = std::move(wav);
        return true;
    }
    if (extension == "mp3") {
        auto mp3 = std::make_unique<Mp3Source>();
        if (!mp3->Open(path, why))
            return false;
        m_source = std::move(mp3);
        return true;
    }
    why = wxString::Format("%s is not a recording (.wav or .mp3)", path);
    return false;
}

int RecordingAudio::Sides() const
{
    return m_source ? m_source->Sides() : 0;
}

int64_t RecordingAudio::LengthSamples() const
{
    return m_source ? m_source->LengthSamples() : 0;
}

bool RecordingAudio::Read(size_t maxSamples, std::vector<int16_t>& left, std::vector<int16_t>& right, wxString& why)
{
    if (!m_source) {
        // Emptied so that samples of an earlier block are not taken for new ones.
        left.clear();
        right.clear();
        why = "no recording is open";
        return false;
    }
    return m_source->Read(maxSamples, left, right, why);
}

}  // namespace transcription
