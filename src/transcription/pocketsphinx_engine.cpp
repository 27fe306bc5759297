#include "transcription/pocketsphinx_engine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace transcription {

namespace {

// The last warning or error the decoder logged on this thread, for the
// reasons given to callers.
thread_local std::string lastDecoderError;

// The decoder's log: its information lines (the whole configuration, every
// utterance's statistics) are dropped; warnings and errors go to the debug
// trace and are kept as the last error.
void DecoderLog(void*, err_lvl_t level, const char* format, ...)
{
    if (level < ERR_WARN)
        return;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    const wxString line = wxString::FromUTF8(text).Trim();
    if (line.empty())
        return;
    lastDecoderError = line.utf8_string();
    wxLogDebug("PocketSphinx: %s", line);
}

void RouteDecoderLog()
{
    static std::once_flag routed;
    std::call_once(routed, [] {
        // No log file either: the configuration table is printed to it
        // directly, not through the callback.
        err_set_logfp(nullptr);
        err_set_callback(DecoderLog, nullptr);
    });
}

wxString LastDecoderError()
{
    return lastDecoderError.empty() ? wxString("no reason given") : wxString::FromUTF8(lastDecoderError);
}

struct ConfigFree {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
struct DecoderFree {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};

// Fillers the decoder puts among the words: <s>, </s>, <sil>, [NOISE],
// [SPEECH]. ps_get_hyp leaves them out; the segment times must too.
bool IsFiller(const char* word)
{
    return word[0] == '<' || word[0] == '[' || word[0] == '+';
}

class PocketSphinxEngine : public SpeechEngine {
public:
    PocketSphinxEngine(std::unique_ptr<cmd_ln_t, ConfigFree> config, std::unique_ptr<ps_decoder_t, DecoderFree> decoder)
        : m_config(std::move(config)), m_decoder(std::move(decoder))
    {
        m_frameRate = std::max(1, int(cmd_ln_int32_r(m_config.get(), "-frate")));
        // The cepstral mean normalisation as the decoder starts; each
        // utterance moves it, so every side starts again from this very
        // state, as a fresh decoder (the command line) does. cmn_live_set
        // would not do: it restarts the running sums differently.
        if (cmn_t* cmn = Cmn()) {
            const size_t length = size_t(cmn->veclen);
            m_initialMean.assign(cmn->cmn_mean, cmn->cmn_mean + length);
            m_initialSum.assign(cmn->sum, cmn->sum + length);
            m_initialFrames = cmn->nframe;
        }
        m_block.reserve(kDecoderBlock);
    }

    ~PocketSphinxEngine() override
    {
        if (m_inUtterance)
            ps_end_utt(m_decoder.get());
    }

    bool Begin() override
    {
        ps_decoder_t* ps = m_decoder.get();
        if (m_inUtterance) {
            ps_end_utt(ps);
            m_inUtterance = false;
        }
        m_block.clear();
        m_speechStarted = false;
        // Frame numbers and the noise estimate start again at this side's
        // first sample.
        if (ps_start_stream(ps) < 0)
            return Failed("ps_start_stream");
        if (cmn_t* cmn = Cmn(); cmn && size_t(cmn->veclen) == m_initialMean.size()) {
            std::copy(m_initialMean.begin(), m_initialMean.end(), cmn->cmn_mean);
            std::copy(m_initialSum.begin(), m_initialSum.end(), cmn->sum);
            cmn->nframe = m_initialFrames;
        }
        if (ps_start_utt(ps) < 0)
            return Failed("ps_start_utt");
        m_inUtterance = true;
        return true;
    }

    bool Feed(const int16_t* samples, size_t count, std::vector<Segment>& out) override
    {
        if (!m_inUtterance)
            return Failed("Feed before Begin");
        while (count > 0) {
            if (m_block.empty() && count >= kDecoderBlock) {
                // Whole blocks straight from the caller's samples.
                if (!Block(samples, kDecoderBlock, out))
                    return false;
                samples += kDecoderBlock;
                count -= kDecoderBlock;
                continue;
            }
            const size_t take = std::min(count, kDecoderBlock - m_block.size());
            m_block.insert(m_block.end(), samples, samples + take);
            samples += take;
            count -= take;
            if (m_block.size() == kDecoderBlock) {
                const bool ok = Block(m_block.data(), m_block.size(), out);
                m_block.clear();
                if (!ok)
                    return false;
            }
        }
        return true;
    }

    bool End(std::vector<Segment>& out) override
    {
        if (!m_inUtterance)
            return Failed("End before Begin");
        // The command line's last read is the short rest of the file, taken
        // as any other block.
        if (!m_block.empty()) {
            const bool ok = Block(m_block.data(), m_block.size(), out);
            m_block.clear();
            if (!ok)
                return false;
        }
        m_inUtterance = false;
        if (ps_end_utt(m_decoder.get()) < 0)
            return Failed("ps_end_utt");
        if (m_speechStarted)
            Collect(out);
        m_speechStarted = false;
        return true;
    }

private:
    cmn_t* Cmn() const
    {
        feat_t* features = ps_get_feat(m_decoder.get());
        return features ? features->cmn_struct : nullptr;
    }

    bool Failed(const char* what)
    {
        wxLogError("speech decoder: %s failed (%s)", what, LastDecoderError());
        return false;
    }

    // One block, and the command line's utterance logic after it.
    bool Block(const int16_t* samples, size_t count, std::vector<Segment>& out)
    {
        ps_decoder_t* ps = m_decoder.get();
        if (ps_process_raw(ps, samples, count, FALSE, FALSE) < 0)
            return Failed("ps_process_raw");
        const bool inSpeech = ps_get_in_speech(ps) != 0;
        if (inSpeech && !m_speechStarted)
            m_speechStarted = true;
        const bool tooLong = m_speechStarted && ps_get_n_frames(ps) >= kMaxUtteranceSeconds * m_frameRate;
        if ((!inSpeech || tooLong) && m_speechStarted) {
            m_inUtterance = false;
            if (ps_end_utt(ps) < 0)
                return Failed("ps_end_utt");
            Collect(out);
            if (ps_start_utt(ps) < 0)
                return Failed("ps_start_utt");
            m_inUtterance = true;
            m_speechStarted = false;
        }
        return true;
    }

    int64_t Ms(int frame) const { return int64_t(frame) * 1000 / m_frameRate; }

    // The ended utterance, when it has words: the hypothesis' words, from
    // the utterance's first frame to its last word's end.
    void Collect(std::vector<Segment>& out)
    {
        ps_decoder_t* ps = m_decoder.get();
        const char* hyp = ps_get_hyp(ps, nullptr);
        if (!hyp || !*hyp)
            return;
        Segment segment;
        segment.text = hyp;
        bool first = true;
        int lastEnd = -1;
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            int startFrame = 0, endFrame = 0;
            ps_seg_frames(seg, &startFrame, &endFrame);
            if (first)
                segment.beginMs = Ms(startFrame);
            first = false;
            if (!IsFiller(ps_seg_word(seg)))
                lastEnd = endFrame;
        }
        if (first)
            return;
        segment.endMs = std::max(segment.beginMs, Ms(lastEnd + 1));
        out.push_back(std::move(segment));
    }

    std::unique_ptr<cmd_ln_t, ConfigFree> m_config;
    std::unique_ptr<ps_decoder_t, DecoderFree> m_decoder;
    int m_frameRate = 100;
    std::vector<mfcc_t> m_initialMean, m_initialSum;
    int32 m_initialFrames = 0;
    std::vector<int16_t> m_block;  // samples waiting for a whole block
    bool m_inUtterance = false;    // ps_start_utt called, ps_end_utt not yet
    bool m_speechStarted = false;  // the voice detector heard speech in this utterance
};

bool NonEmptyFile(const wxString& path)
{
    return wxFileName::FileExists(path) && wxFileName::GetSize(path) > 0;
}

wxString MissingPart(const wxString& folder)
{
    const wxString acoustic = folder + "/en-us/";
    for (const char* part : {"mdef", "means", "variances", "transition_matrices", "noisedict", "feat.params"}) {
        if (!NonEmptyFile(acoustic + part))
            return acoustic + part;
    }
    if (!NonEmptyFile(acoustic + "sendump") && !NonEmptyFile(acoustic + "mixture_weights"))
        return acoustic + "sendump";
    for (const char* part : {"en-us.lm.bin", "cmudict-en-us.dict"}) {
        if (!NonEmptyFile(folder + "/" + part))
            return folder + "/" + part;
    }
    return wxString();
}

}  // namespace

wxString DefaultModelFolder()
{
    return "/usr/share/pocketsphinx/model/en-us";
}

bool ModelInstalled(const wxString& folder)
{
    return MissingPart(folder).empty();
}

std::unique_ptr<SpeechEngine> OpenPocketSphinx(const wxString& modelFolder, wxString& why)
{
    const wxString missing = MissingPart(modelFolder);
    if (!missing.empty()) {
        why = wxString::Format("the speech model is not installed: %s is missing or empty", missing);
        return nullptr;
    }
    RouteDecoderLog();
    lastDecoderError.clear();
    const std::string hmm = (modelFolder + "/en-us").utf8_string();
    const std::string lm = (modelFolder + "/en-us.lm.bin").utf8_string();
    const std::string dict = (modelFolder + "/cmudict-en-us.dict").utf8_string();
    std::unique_ptr<cmd_ln_t, ConfigFree> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(), nullptr));
    if (!config) {
        why = "the speech decoder's settings were refused: " + LastDecoderError();
        return nullptr;
    }
    std::unique_ptr<ps_decoder_t, DecoderFree> decoder(ps_init(config.get()));
    if (!decoder) {
        why = wxString::Format("the speech decoder did not start with the model in %s: %s", modelFolder,
                               LastDecoderError());
        return nullptr;
    }
    return std::make_unique<PocketSphinxEngine>(std::move(config), std::move(decoder));
}

}  // namespace transcription
