/*
 * Ties one PortAudio initialisation to each session object and finds input devices by name. The
 * constructor silences ALSA and JACK before Pa_Initialize, because initialising is what probes
 * them, and keeps the result; the destructor terminates only after a success, so the library's
 * count stays balanced. Both hold one lock, while FindInputDevice takes none and needs a live
 * session around it.
 */
#include "recording/portaudio_session.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <mutex>
#include <portaudio.h>

namespace {

std::mutex& LibraryLock()
{
    static std::mutex lock;
    return lock;
}

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
void IgnoreJackMessage(const char*) {}

// JACK prints "Cannot connect to server ..." when PortAudio probes for a
// server. PortAudio already asks JACK not to start one; the message
// functions are looked up at run time because the JACK library is loaded
// only as PortAudio's dependency.
void SilenceJack()
{
    using SetMessageFunction = void (*)(void (*)(const char*));
    // A function that is not loaded gives a null pointer and is skipped, so a system without JACK
    // passes through here unchanged.
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto set = reinterpret_cast<SetMessageFunction>(dlsym(RTLD_DEFAULT, name)))
            set(IgnoreJackMessage);
}

void SilenceAudioLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(IgnoreAlsaError);
        SilenceJack();
    });
}

wxString CutTo(const wxString& text, size_t chars)
{
    return chars == 0 ? text : text.Left(chars);
}

}  // namespace

PortAudioSession::PortAudioSession()
{
    std::lock_guard<std::mutex> lock(LibraryLock());
    SilenceAudioLibraries();
    m_error = Pa_Initialize();
}

PortAudioSession::~PortAudioSession()
{
    std::lock_guard<std::mutex> lock(LibraryLock());
    if (m_error == paNoError)
        Pa_Terminate();
}

wxString PortAudioSession::ErrorText() const
{
    return PortAudioErrorText(m_error);
}

wxString PortAudioErrorText(int error)
{
    return wxString::FromUTF8(Pa_GetErrorText(error));
}

int FindInputDevice(const wxString& name, size_t compareChars, wxString* enumerationError)
{
    const int count = Pa_GetDeviceCount();
    // A negative count is itself the PortAudio error code, hence its use as one here.
    if (count < 0) {
        if (enumerationError)
            *enumerationError = PortAudioErrorText(count);
        return -1;
    }
    if (name.empty())
        return -1;
    // Both names are cut alike: with compareChars 4, "Micro A" also matches "Micro B", and the
    // lowest device id wins.
    const wxString wanted = CutTo(name, compareChars);
    for (int id = 0; id < count; ++id) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(id);
        if (info && info->maxInputChannels > 0 && CutTo(wxString::FromUTF8(info->name), compareChars) == wanted)
            return id;
    }
    return -1;
}
