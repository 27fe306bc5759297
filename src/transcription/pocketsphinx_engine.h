#pragma once
// The speech engine on PocketSphinx with its US English model. A side is
// cut into utterances exactly as `pocketsphinx_continuous -infile` cuts a
// file: the decoder gets blocks of 2048 samples whatever sizes the caller
// feeds, and an utterance ends after a block where the decoder's voice
// detector has gone from speech to silence. So the same samples give the
// same words as the command line with the same model.
//
// Times come from the decoder's own frame numbers, which count from the
// side's first sample (the voice detector's dropped silence included): an
// utterance begins where the decoder's utterance begins (the detector's
// lead-in before the first word) and ends where its last word ends.
//
// The decoder's own log (thousands of lines a side) goes to the debug
// trace only; its warnings and errors keep the last line for the reasons
// given to callers.
//
// Threads: an engine is used by one thread at a time (speech_engine.h).
// Loading the model takes about a second: keep one engine for many sides.
#include <memory>

#include <wx/string.h>

#include "transcription/speech_engine.h"

namespace transcription {

// Where Debian's pocketsphinx-en-us puts the model.
wxString DefaultModelFolder();

// The folder holds the model's parts: the acoustic model folder `en-us`
// (mdef, means, variances, transition_matrices, noisedict, feat.params and
// the mixture weights), `en-us.lm.bin` and `cmudict-en-us.dict`, each a
// non-empty file. The decoder ends the process on some unreadable parts, so
// this is checked before it is started.
bool ModelInstalled(const wxString& folder);

// A decoder on the model in modelFolder; nullptr and why (readable text)
// when the folder lacks its parts or the decoder does not start.
std::unique_ptr<SpeechEngine> OpenPocketSphinx(const wxString& modelFolder, wxString& why);

// The decoder reads a side in blocks of this many samples (the command
// line's).
constexpr size_t kDecoderBlock = 2048;

// An utterance the voice detector never ends (a noisy line, music on hold)
// is ended after this long, so the decoder's memory stays bounded.
constexpr int kMaxUtteranceSeconds = 60;

}  // namespace transcription
