// A transcript as WebVTT, SubRip and plain text: times, speaker labels,
// markup and line breaks in names and texts, and the forms' names.
#include <gtest/gtest.h>

#include "transcription/transcript_forms.h"

using transcription::FormatTranscript;
using transcription::SpeakerLabels;
using transcription::TranscriptForm;

namespace {

// The times put a value in each field: 61001 ms is 1 min 1 s 1 ms, and 3723004 ms is 1 h 2 min 3 s
// 4 ms. The three lines carry sides 0, 1 and 2, and the second text holds markup, an arrow and a
// line break.
const std::vector<QMXDB::TranscriptLine> kLines = {
    {0, 880, 2510, "hello bob"},
    {1, 61001, 3723004, "a <b>bold</b> & --> claim\nnext line"},
    {2, 3723005, 3723999, "both at once"},
};

SpeakerLabels Labels()
{
    SpeakerLabels labels;
    // Only this label is set, so the "Me" and "Both sides" in the expected output are the defaults
    // of SpeakerLabels.
    labels.them = wxString::FromUTF8(u8"<i>Bob</i> & Co\nLtd — José");
    return labels;
}

// WebVTT must escape &, < and > in names and texts, while SubRip and plain text keep them as they
// are. A line break becomes a space in all three. Plain text gives the begin alone, cut to whole
// seconds: 61001 ms reads [00:01:01].
TEST(TranscriptFormsTest, EachFormWritesTimesLabelsAndTextsAsItsReadersExpect)
{
    const struct {
        TranscriptForm form;
        std::string expected;
    } cases[] = {
        {TranscriptForm::WebVtt,
         "WEBVTT\n\n"
         "00:00:00.880 --> 00:00:02.510\n<v Me>hello bob\n\n"
         u8"00:01:01.001 --> 01:02:03.004\n<v &lt;i&gt;Bob&lt;/i&gt; &amp; Co Ltd — José>"
         "a &lt;b&gt;bold&lt;/b&gt; &amp; --&gt; claim next line\n\n"
         "01:02:03.005 --> 01:02:03.999\n<v Both sides>both at once\n\n"},
        {TranscriptForm::SubRip,
         "1\n00:00:00,880 --> 00:00:02,510\nMe: hello bob\n\n"
         u8"2\n00:01:01,001 --> 01:02:03,004\n<i>Bob</i> & Co Ltd — José: a <b>bold</b> & --> claim next line\n\n"
         "3\n01:02:03,005 --> 01:02:03,999\nBoth sides: both at once\n\n"},
        {TranscriptForm::Text,
         "[00:00:00] Me: hello bob\n"
         u8"[00:01:01] <i>Bob</i> & Co Ltd — José: a <b>bold</b> & --> claim next line\n"
         "[01:02:03] Both sides: both at once\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(transcription::MediaType(c.form));
        EXPECT_EQ(FormatTranscript(kLines, Labels(), c.form), c.expected);
        // Without lines WebVTT still needs its header, while the other two forms are empty.
        EXPECT_EQ(FormatTranscript({}, Labels(), c.form), c.form == TranscriptForm::WebVtt ? "WEBVTT\n\n" : "");
    }
}

// Names match whole and in lower case: "VTT" and "vtt2" are unknown, and so is an empty name.
TEST(TranscriptFormsTest, FormsAreNamedByTheirExtensionOnly)
{
    const struct {
        const char* name;
        bool known;
        TranscriptForm form;
        const char* type;
    } cases[] = {
        {"vtt", true, TranscriptForm::WebVtt, "text/vtt; charset=utf-8"},
        {"srt", true, TranscriptForm::SubRip, "application/x-subrip; charset=utf-8"},
        {"txt", true, TranscriptForm::Text, "text/plain; charset=utf-8"},
        {"VTT", false, TranscriptForm::Text, nullptr},
        {"", false, TranscriptForm::Text, nullptr},
        {"vtt2", false, TranscriptForm::Text, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptForm form = TranscriptForm::Text;
        EXPECT_EQ(transcription::TranscriptFormNamed(c.name, form), c.known);
        if (c.known) {
            EXPECT_EQ(form, c.form);
            EXPECT_STREQ(transcription::MediaType(form), c.type);
        }
    }
}

}  // namespace
