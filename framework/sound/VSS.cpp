#include "framework/sound/VSS.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <dlfcn.h>

#include <cstdlib>

#include "framework/core/log.h"

namespace {

ALCdevice* sound_device = nullptr;
ALCcontext* sound_context = nullptr;

constexpr int32_t kRates[6] = {11025, 22050, 44100, 48000, 88200, 96000};
constexpr int32_t kStereoRendering = 0x72637374;  // 'rcst'

const char* text_or_null(const char* text) { return text ? text : "(null)"; }

// Context attributes: frequency, mono sources, stereo sources, synchronous, end.
struct Attributes {
    ALCint list[9];
    Attributes(int32_t rate, int32_t mono, int32_t stereo)
        : list{ALC_FREQUENCY, rate, ALC_MONO_SOURCES, mono, ALC_STEREO_SOURCES, stereo, ALC_SYNC, 0, 0} {}
};

// The old system's mixer extensions over openal-soft. The mixer rate is the device's output
// frequency, changed by resetting the device where openal-soft offers that; its extension
// switch, render channels and rendering quality have no counterpart here: openal-soft renders
// what its configuration says, so the channel count reads as stereo and nothing is set.
double mixer_rate_get(ALCdevice* device) {
    ALCint rate = 0;
    alcGetIntegerv(device, ALC_FREQUENCY, 1, &rate);
    return rate;
}

void mixer_rate_set(ALCdevice* device, const Attributes& attributes) {
    if (!alcIsExtensionPresent(device, "ALC_SOFT_HRTF")) return;
    auto reset = reinterpret_cast<LPALCRESETDEVICESOFT>(alcGetProcAddress(device, "alcResetDeviceSOFT"));
    if (reset) reset(device, attributes.list);
}

int32_t render_channels_get() { return kStereoRendering; }

const char* channels_text(int32_t channels) {
    return channels == kStereoRendering ? "stereo" : "multichannel";
}

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// The sound libraries' own diagnostics stay off the terminal; our log says what matters ("no
// sound device found"). openal-soft: its documented log level, unless the user set one. ALSA,
// which openal-soft opens by its soname and so shares with us: its error handler. The library
// stays loaded, since the handler lives in it.
void quiet_sound_libraries() {
    static bool quieted = false;
    if (quieted) return;
    quieted = true;
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto set_handler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler) set_handler(ignore_alsa_error);
}

}  // namespace

int32_t VSS_Init(int32_t mode) {
    SYS_ClearError();
    SYS_LogLevel(2, "[vss][%s:%d:%s()] initialize...\n", SYS_HERE);
    int32_t low = mode & 0xFF;
    int32_t high = mode >> 8;
    if (low < 1 || low > 6 || (high != 1 && high != 2)) return sys_fail(ERR_INVALID_ARGUMENT);
    if (sound_device) return 0;  // already open: the first device stays
    int32_t rate = kRates[low - 1];
    Attributes attributes(rate, high == 1 ? 1 : 0, high == 2 ? 1 : 0);

    quiet_sound_libraries();
    sound_device = alcOpenDevice(nullptr);
    if (!sound_device) {
        // Not fatal: the show runs without sound, and the music calls do nothing.
        SYS_LogLevel(2, "[vss][%s:%d:%s()]  ! no sound device found\n", SYS_HERE);
        return 0;
    }
    sound_context = alcCreateContext(sound_device, attributes.list);
    alcMakeContextCurrent(sound_context);

    ALCint major = 0, minor = 0;
    alcGetIntegerv(sound_device, ALC_MAJOR_VERSION, 1, &major);
    alcGetIntegerv(sound_device, ALC_MINOR_VERSION, 1, &minor);
    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - default device: %s\n", SYS_HERE,
                 text_or_null(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER)));
    const char* specifier = alcGetString(sound_device, ALC_DEVICE_SPECIFIER);
    if (specifier && *specifier) {
        SYS_LogLevel(2, "[vss][%s:%d:%s()]  - device specifier: %s\n", SYS_HERE, specifier);
    }
    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - ALC version: %d.%d\n", SYS_HERE, major, minor);
    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - ALC extensions: %s\n", SYS_HERE,
                 text_or_null(alcGetString(sound_device, ALC_EXTENSIONS)));

    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL vendor: %s\n", SYS_HERE, text_or_null(alGetString(AL_VENDOR)));
    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL version: %s\n", SYS_HERE, text_or_null(alGetString(AL_VERSION)));
    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL renderer: %s\n", SYS_HERE,
                 text_or_null(alGetString(AL_RENDERER)));
    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL extensions: %s\n", SYS_HERE,
                 text_or_null(alGetString(AL_EXTENSIONS)));

    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL mixer frequency (MacOSX EXT): %.2f\n", SYS_HERE,
                 mixer_rate_get(sound_device));
    if (static_cast<float>(mixer_rate_get(sound_device)) != static_cast<float>(rate)) {
        mixer_rate_set(sound_device, attributes);
        SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL mixer frequency setting to (MacOSX EXT): %.2f\n", SYS_HERE,
                     mixer_rate_get(sound_device));
    }
    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL channel count (MacOSX EXT): %s\n", SYS_HERE,
                 channels_text(render_channels_get()));
    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL channels setting to (MacOSX EXT): %s\n", SYS_HERE,
                 channels_text(render_channels_get()));

    SYS_LogLevel(2, "[vss][%s:%d:%s()]  - AL speed of sound: %.2f\n", SYS_HERE,
                 static_cast<double>(alGetFloat(AL_SPEED_OF_SOUND)));
    return 0;
}

int32_t VSS_Done() {
    SYS_ClearError();
    if (sound_context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(sound_context);
        sound_context = nullptr;
    }
    if (sound_device) {
        alcCloseDevice(sound_device);
        sound_device = nullptr;
    }
    return 0;
}
