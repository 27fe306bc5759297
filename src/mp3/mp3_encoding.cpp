/*
 * Turns one recording into an MP3 by way of a hidden temporary file beside the target.
 * EncodeWavToMp3 sets up LAME, opens the WAV past its header, has Encode pump blocks through LAME
 * into the temporary file, and renames that file once everything is on disk. A failed write's
 * errno travels back through an int reference, which is how a full disk is told from other
 * failures. RemovePartialMp3s recognises the same temporary names and deletes those left in a
 * folder.
 */
#include "mp3/mp3_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include <lame/lame.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "storage/wav_header.h"

namespace {

constexpr int kInputRate = 16000;
constexpr size_t kBlockBytes = 640;  // 10 ms of stereo audio: what LAME is given at a time
// Sixteen blocks of 640 bytes, so the running total meets it exactly: at 10240, 20480 and so on. A
// step that is no multiple of the block would be hit less often.
constexpr uint32_t kProgressStep = 10240;
// Reads from the disk are this large; LAME still gets 640-byte blocks.
constexpr size_t kReadBytes = 64 * kBlockBytes * 16;
// LAME's worst case for a block: 1.25 x samples + 7200.
constexpr size_t kOutputBytes = 8000;

struct LameCloser {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};
using Lame = std::unique_ptr<lame_global_flags, LameCloser>;

// Drops fclose's result, so it suits the WAV and early exits; EncodeWavToMp3 closes a finished
// output itself to see a late write error.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// LAME's own remarks (such as a high-pass it leaves out at a low sample
// rate) go to the debug trace, not to the terminal.
void LameRemark(const char* format, va_list arguments)
{
    // A longer remark is cut at 511 bytes; Trim takes off the line end.
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    wxLogDebug("LAME: %s", wxString::FromUTF8(text).Trim());
}

// Null when LAME cannot start or refuses the settings. Without withTag only the channels, rates,
// bitrate and mode are put to LAME, which is what CheckMp3Settings needs.
Lame MakeEncoder(const Mp3Settings& settings, bool withTag)
{
    Lame lame(lame_init());
    if (!lame) {
        wxLogError("lame_init failed");
        return nullptr;
    }
    lame_global_flags* flags = lame.get();
    lame_set_errorf(flags, LameRemark);
    lame_set_debugf(flags, LameRemark);
    lame_set_msgf(flags, LameRemark);
    if (withTag) {
        id3tag_init(flags);
        id3tag_add_v2(flags);
        id3tag_set_comment(flags, "Encoded with Tarnel");
    }
    // The input is stereo whatever the MP3's mode; for mode 3 LAME mixes the two channels down
    // itself.
    lame_set_num_channels(flags, 2);
    lame_set_in_samplerate(flags, kInputRate);
    lame_set_out_samplerate(flags, settings.sampleRate);
    lame_set_brate(flags, settings.bitrate);
    lame_set_mode(flags, MPEG_mode(settings.mode));
    if (withTag) {
        lame_set_lowpassfreq(flags, 10000);
        lame_set_highpassfreq(flags, 80);
        lame_set_exp_nspsytune(flags, 1);
        lame_set_quality(flags, 3);
        lame_set_error_protection(flags, 1);
        lame_set_copyright(flags, 1);
        lame_set_original(flags, 1);
        lame_set_findReplayGain(flags, 1);
    }
    // Has to follow every setter: it fixes the configuration and is where an impossible
    // combination is refused.
    const int result = lame_init_params(flags);
    if (result < 0) {
        wxLogError("lame_init_params failed, ret %d", result);
        return nullptr;
    }
    return lame;
}

// A write of the MP3 failed: error keeps why (a full disk is waited out by
// the converter).
bool WriteFailed(int& error)
{
    // Copied before logging, which may change errno.
    error = errno;
    wxLogSysError(error, "fwrite failed");
    return false;
}

bool NoRoom(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// A length of 0 is a success: LAME often returns no bytes while it gathers enough samples for a
// frame.
bool WriteAll(FILE* file, const unsigned char* bytes, size_t length, int& error)
{
    if (length > 0 && fwrite(bytes, 1, length, file) != length)
        return WriteFailed(error);
    return true;
}

// The temporary name of an encoding's output: "." + the MP3's name + "."
// and the six characters mkostemp puts in.
constexpr const char* kPartialSuffix = ".XXXXXX";

// For /rec/a.mp3 the pattern is /rec/.a.mp3.XXXXXX. IsPartialName must be changed along with it,
// or leftovers are no longer found.
std::string PartialPattern(const wxFileName& target)
{
    return wxFileName(target.GetPath(), "." + target.GetFullName() + kPartialSuffix).GetFullPath().ToStdString();
}

bool IsPartialName(const wxString& name)
{
    // Six: the suffix without its dot. The shortest name accepted has 13 characters, as in
    // ".a.mp3.Ab12Cd": the head is ".a.mp3." and the tail "Ab12Cd".
    const size_t random = strlen(kPartialSuffix) - 1;
    if (name.length() < 1 + 4 + 1 + random + 1 || name[0] != '.')
        return false;
    const wxString head = name.Left(name.length() - random);
    const wxString tail = name.Right(random);
    return head.EndsWith(".mp3.") && std::all_of(tail.begin(), tail.end(), [](wxUniChar c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Opens the WAV and checks that it is a recording of the program's format.
File OpenRecording(const wxString& wavPath)
{
    File wav(fopen(wavPath.fn_str(), "rbe"));
    if (!wav) {
        wxLogSysError("could not open %s for the mp3 conversion", wavPath);
        return nullptr;
    }
    uint8_t header[wavheader::kBytes];
    // Reading the header also leaves the file at the first sample, where Encode starts.
    if (fread(header, 1, sizeof header, wav.get()) != sizeof header || !wavheader::IsOwnFormat(header)) {
        wxLogError("%s is not a 16 kHz 16-bit stereo PCM recording: not converted", wavPath);
        return nullptr;
    }
    return wav;
}

// The encoding proper, into the open temporary file out.
bool Encode(lame_global_flags* lame, FILE* wav, FILE* out, const std::atomic<bool>& stop,
            const std::function<void(uint32_t)>& progress, int& writeError)
{
    // The buffer holds a whole number of blocks, so only the last block of the file can be short.
    std::vector<unsigned char> input(kReadBytes);
    unsigned char output[kOutputBytes];
    uint32_t total = 0;
    for (;;) {
        const size_t read = fread(input.data(), 1, input.size(), wav);
        if (read == 0)
            break;
        for (size_t at = 0; at < read; at += kBlockBytes) {
            // A stop leaves writeError at 0, so the caller reports -1 and not kMp3NoRoom.
            if (stop.load(std::memory_order_relaxed))
                return false;
            const size_t count = std::min(kBlockBytes, read - at);
            total += uint32_t(count);
            // LAME counts samples per channel, 4 bytes for a stereo pair: 640 bytes make 160. An
            // incomplete pair at the very end is left out.
            const int encoded = lame_encode_buffer_interleaved(
                lame, reinterpret_cast<short*>(input.data() + at), int(count / 4), output, sizeof output);
            if (encoded < 0)
                wxLogError("lame_encode_buffer failed, ret %d", encoded);
            else if (!WriteAll(out, output, size_t(encoded), writeError))
                return false;
            if (progress && total % kProgressStep == 0)
                progress(total);
        }
    }
    // fread returns 0 at the end of the file and on an error alike; without this check a read
    // error would pass for a complete recording.
    if (ferror(wav)) {
        wxLogSysError("could not read the recording for the mp3 conversion");
        return false;
    }
    // Brings out the samples LAME still holds; without it the end of the recording would be
    // missing.
    const int flushed = lame_encode_flush(lame, output, sizeof output);
    if (flushed < 0 || !WriteAll(out, output, size_t(std::max(flushed, 0)), writeError))
        return false;
    // The tag frame is written over the place LAME kept for it at the start.
    if (fflush(out) != 0)
        return WriteFailed(writeError);
    lame_mp3_tags_fid(lame, out);
    // fsync comes before the caller's rename, so the final name is not given to data that has yet
    // to reach the disk.
    if (ferror(out) || fflush(out) != 0 || fsync(fileno(out)) != 0)
        return WriteFailed(writeError);
    return true;
}

}  // namespace

int CheckMp3Settings(const Mp3Settings& settings)
{
    return MakeEncoder(settings, false) ? 0 : -1;
}

int RemovePartialMp3s(const wxString& folder)
{
    wxDir dir(folder);
    if (!dir.IsOpened())
        return 0;
    // Collected first, so that the folder does not change while it is being walked.
    std::vector<wxString> partial;
    wxString name;
    // The wildcard is only a coarse sieve; IsPartialName decides.
    for (bool more = dir.GetFirst(&name, ".*.mp3.*", wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
        if (IsPartialName(name))
            partial.push_back(wxFileName(folder, name).GetFullPath());
    int removed = 0;
    for (const wxString& path : partial) {
        // lstat does not follow links: a symbolic link or a folder with such a name is left alone.
        struct stat st {};
        if (::lstat(path.fn_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlink(path.fn_str()) == 0) {
            wxLogMessage("removed %s, left by an MP3 conversion that did not end", path);
            ++removed;
        } else {
            wxLogSysError("could not remove %s, left by an MP3 conversion that did not end", path);
        }
    }
    return removed;
}

int EncodeWavToMp3(const wxString& wavPath, const wxString& mp3Path, const Mp3Settings& settings,
                   const std::atomic<bool>& stop, const std::function<void(uint32_t bytesRead)>& progress)
{
    // The encoder and the WAV come first, so a failure in either creates no temporary file.
    Lame lame = MakeEncoder(settings, true);
    if (!lame)
        return -1;
    File wav = OpenRecording(wavPath);
    if (!wav)
        return -1;
    // Hidden, unique, in the same folder: the final rename cannot cross file
    // systems, and nobody takes the half-made file for an MP3.
    const wxFileName target(mp3Path);
    std::string temp = PartialPattern(target);
    // Replaces the X's inside temp, which from here on holds the real name for the rename and
    // unlink. The file is readable by its owner only, and the MP3 keeps that mode.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        wxLogSysError(error, "could not create a file in %s for the mp3 conversion", target.GetPath());
        return NoRoom(error) ? kMp3NoRoom : -1;
    }
    // Open for reading too, since LAME reads the start of the file back to find its tag frame
    // behind the ID3v2 tag. From here the stream owns fd.
    File out(fdopen(fd, "w+b"));
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        return -1;
    }
    int writeError = 0;
    bool ok = Encode(lame.get(), wav.get(), out.get(), stop, progress, writeError);
    // Closing may write out remaining data and so can fail. It happens in every case, but an
    // earlier failure keeps its own error code.
    if (fclose(out.release()) != 0 && ok)
        ok = WriteFailed(writeError);
    // Replaces an existing MP3 in one step. A failure here leaves writeError at 0 and so ends as
    // -1.
    if (ok && rename(temp.c_str(), mp3Path.fn_str()) != 0) {
        wxLogSysError("could not name the mp3 file %s", mp3Path);
        ok = false;
    }
    if (!ok)
        unlink(temp.c_str());
    if (!ok && NoRoom(writeError))
        return kMp3NoRoom;
    return ok ? 0 : -1;
}
