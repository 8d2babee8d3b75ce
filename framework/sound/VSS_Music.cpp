/*
 * Streams one Ogg Vorbis file through an OpenAL source. VSS_PlayMusic starts a player thread that
 * fills the handle's buffers through its fill hook (_VSS_MusicFill), queues them, and then on each
 * pass unqueues the processed ones, refills them and queues them again until the stream ends or
 * the thread is told to exit. Seek requests from the caller are only recorded under the handle's
 * mutex and take effect at the next fill. The player's last touch of the handle is clearing
 * player_alive under that mutex, which VSS_PlayMusic checks before it resumes or replaces a
 * player.
 */
#include "framework/sound/VSS_Music.h"

#include <AL/al.h>

#include <new>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/core/time.h"

namespace {

// A handle's mutex held for one scope.
class HandleLock {
public:
    explicit HandleLock(VSS_Music_p music) : mutex_(music->mutex) { SYS_MutexLock(mutex_); }
    ~HandleLock() { SYS_MutexUnlock(mutex_); }
    // Copying is deleted so each lock is unlocked once, when its scope ends, early returns
    // included.
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;

private:
    SYS_Thread_Mutex_p mutex_;
};

// Frees only the name and the block; the decoder, source, buffers and mutex must be released by
// the caller first.
void release_handle(VSS_Music_p& music) {
    SYS_MEM_FREE(music->name);
    SYS_MEM_FREE(music);
}

// Takes every buffer off the stopped source; openal-soft refuses to unqueue more than it holds.
void unqueue_all(ALuint source) {
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    ALuint names[VSS_MUSIC_BUFFERS];
    while (queued > 0) {
        // Unqueues in chunks of at most VSS_MUSIC_BUFFERS because names holds only that many; with
        // the usual 4 queued this is a single call.
        ALint n = queued < VSS_MUSIC_BUFFERS ? queued : VSS_MUSIC_BUFFERS;
        alSourceUnqueueBuffers(source, n, names);
        queued -= n;
    }
}

// Decodes into area until it is full or the stream gives nothing more; called under the lock.
int32_t decode_into(Vorbis_t* decoder, char* area) {
    int32_t used = 0;
    // Vorbis_Read may return less than asked, so it is called until the 32768-byte area is full. A
    // zero or negative result ends the loop, so a decoder error is treated like the end of the
    // stream.
    while (used < VSS_MUSIC_BUFFER_BYTES) {
        int32_t got = Vorbis_Read(decoder, area + used, VSS_MUSIC_BUFFER_BYTES - used);
        if (got <= 0) break;
        used += got;
    }
    return used;
}

// Takes count buffers off the head of the queue, refills them and queues them again; returns
// how many went back. `ended` becomes true when the stream has nothing more.
int32_t refill(VSS_Music_p music, int32_t count, int32_t& queued, bool& ended) {
    int32_t requeued = 0;
    for (; count > 0; --count) {
        ALuint buffer = 0;
        // Always unqueues, even after the stream has ended, so the queue drains and queued
        // eventually reaches 0.
        alSourceUnqueueBuffers(music->source, 1, &buffer);
        --queued;
        // Once ended is set, fill is no longer called, and later buffers are dropped rather than
        // requeued.
        if (!ended && music->fill(music, buffer) > 0) {
            alSourceQueueBuffers(music->source, 1, &buffer);
            ++queued;
            ++requeued;
        } else {
            ended = true;
        }
    }
    return requeued;
}

void _VSS_MusicPlayer(void* argument) {
    auto* music = static_cast<VSS_Music_p>(argument);
    SYS_LogLevel(2, "[vss][mus][%s:%d:%s()] [_VSS_MusicPlayer] start playing...\n", SYS_HERE);
    SYS_Thread_p self = SYS_ThreadSelf();
    int32_t queued = 0;
    while (queued < VSS_MUSIC_BUFFERS && music->fill(music, music->buffers[queued]) > 0) ++queued;
    if (queued > 0) {
        SYS_LogLevel(2, "[vss][mus][%s:%d:%s()] [_VSS_MusicPlayer] prefilled buffers: %d\n", SYS_HERE,
                     queued);
        alSourceQueueBuffers(music->source, queued, music->buffers);
        alSourcePlay(music->source);
        bool ended = queued < VSS_MUSIC_BUFFERS;
        // One pass per wake-up: a stopped source counts every queued buffer as processed, so
        // asking again after queueing onto it would never end.
        while (SYS_ThreadExit(self) == 0) {
            ALint processed = 0;
            alGetSourcei(music->source, AL_BUFFERS_PROCESSED, &processed);
            int32_t requeued = refill(music, processed, queued, ended);
            ALint source_state = 0;
            alGetSourcei(music->source, AL_SOURCE_STATE, &source_state);
            if (source_state == AL_STOPPED) {
                if (ended) break;  // the whole stream has been heard
                // Ran dry while the thread was late: what it held before this pass has been
                // played too; refill that as well and start again.
                refill(music, queued - requeued, queued, ended);
                // No buffer remains queued, so there is nothing to play.
                if (queued == 0) break;
                alSourcePlay(music->source);
            }
            SYS_Sleep(1);
        }
    }
    // The source is stopped and emptied before the handle is marked finished, so a later play
    // starts from an empty queue.
    alSourceStop(music->source);
    unqueue_all(music->source);
    {
        HandleLock lock(music);
        music->state = VSS_MUSIC_FINISHED;
        SYS_LogLevel(2, "[vss][mus][%s:%d:%s()] [_VSS_MusicPlayer] stop playing...\n", SYS_HERE);
        // Cleared last, under the lock, so VSS_PlayMusic sees either a live player or one that no
        // longer touches the handle.
        music->player_alive = false;
    }
    SYS_ThreadExit(nullptr);
}

}  // namespace

int32_t _VSS_MusicFill(VSS_Music_p music, uint32_t buffer) {
    char area[VSS_MUSIC_BUFFER_BYTES];
    int32_t used;
    {
        HandleLock lock(music);
        if (music->seek_bytes_pending) {
            // A byte seek is applied before a time seek; if both are pending, the time seek
            // decides the position.
            Vorbis_Seek(music->decoder, music->seek_bytes);
            music->seek_bytes_pending = false;
        }
        if (music->seek_time_pending) {
            Vorbis_SeekTime(music->decoder, music->seek_time);
            music->seek_time_pending = false;
        }
        used = decode_into(music->decoder, area);
        // At the end of a looping stream, the decoder is rewound to 0 and decoding retried once.
        // An empty stream still yields 0, so the player ends instead of spinning.
        if (used == 0 && music->loop) {
            Vorbis_Seek(music->decoder, 0);
            used = decode_into(music->decoder, area);
        }
    }
    // The lock is already released; only the OpenAL upload follows.
    if (used == 0) return 0;
    alBufferData(buffer, music->format, area, used, music->decoder->rate);
    return used;
}

VSS_Music_p VSS_NewMusic(int32_t kind, const char* name, int32_t from_memory) {
    void* block = SYS_MemGet(sizeof(VSS_Music_t), "new handle");
    SYS_ClearError();
    if (!block) return sys_fail_null(ERR_NO_MEMORY);
    // Placement new zero-initializes every field: no thread, no pending seeks, loop off.
    auto* music = new (block) VSS_Music_t{};
    if (from_memory) {
        SYS_LogLevel(2, "[vss][mus][%s:%d:%s()]  ! Sorry, loading from memory not implemented.\n", SYS_HERE);
        release_handle(music);
        return sys_fail_null(ERR_NOT_IMPLEMENTED);
    }
    music->state = VSS_MUSIC_STOPPED;
    music->kind = kind;
    music->name = name ? SYS_StrDup(name) : nullptr;
    if (!music->name) {
        release_handle(music);
        // A null name is a bad argument; a failed copy of a given name is out of memory.
        return sys_fail_null(name ? ERR_NO_MEMORY : ERR_INVALID_ARGUMENT);
    }
    if (kind != 0) {
        release_handle(music);
        return sys_fail_null(ERR_INVALID_ARGUMENT);
    }
    music->decoder = Vorbis_Open(name);
    if (!music->decoder) {
        // The decoder's own error code is passed on to the caller.
        int32_t code = SYS_GetError();
        SYS_LogLevel(2, "[vss][mus][%s:%d:%s()]  ! error when tried to loading vorbis file: %s -> %d\n",
                     SYS_HERE, name, code);
        release_handle(music);
        return sys_fail_null(code);
    }
    music->fill = _VSS_MusicFill;
    // Only one or two channels map to a 16-bit OpenAL format; anything else closes the decoder and
    // fails.
    if (music->decoder->channels == 1)
        music->format = AL_FORMAT_MONO16;
    else if (music->decoder->channels == 2)
        music->format = AL_FORMAT_STEREO16;
    else {
        SYS_LogLevel(2, "[vss][mus][%s:%d:%s()] [VSS_NewMusic] too many channels (%d)...\n", SYS_HERE,
                     music->decoder->channels);
        Vorbis_Close(music->decoder);
        release_handle(music);
        return sys_fail_null(ERR_INVALID_ARGUMENT);
    }
    alGenBuffers(VSS_MUSIC_BUFFERS, music->buffers);
    alGenSources(1, &music->source);
    music->mutex = SYS_MutexCreate();
    return music;
}

int32_t VSS_FreeMusic(VSS_Music_p music) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    SYS_LogLevel(2, "[vss][mus][%s:%d:%s()] [VSS_FreeMusic] freeing: %s\n", SYS_HERE, music->name);
    // The player is stopped before its source, buffers, decoder and mutex are deleted, because the
    // thread uses all of them.
    VSS_StopMusic(music);
    alSourceStop(music->source);
    unqueue_all(music->source);
    alDeleteSources(1, &music->source);
    alDeleteBuffers(VSS_MUSIC_BUFFERS, music->buffers);
    Vorbis_Close(music->decoder);
    SYS_MutexDestroy(music->mutex);
    release_handle(music);
    return 0;
}

int32_t VSS_PlayMusic(VSS_Music_p music) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    {
        // A player that still lives is resumed, never doubled.
        HandleLock lock(music);
        if (music->thread && music->player_alive) {
            // A live player that is not playing has been toggled by VSS_PauseMusic; a paused
            // source is resumed, and any other source state keeps only the new state.
            if (music->state != VSS_MUSIC_PLAYING) {
                ALint source_state = 0;
                alGetSourcei(music->source, AL_SOURCE_STATE, &source_state);
                if (source_state == AL_PAUSED) alSourcePlay(music->source);
                music->state = VSS_MUSIC_PLAYING;
            }
            return 0;
        }
    }
    // A thread that exists but is no longer alive has finished.
    if (music->thread) {  // a finished player is joined before the next one starts
        SYS_ThreadKill(music->thread);
        music->thread = nullptr;
    }
    music->state = VSS_MUSIC_PLAYING;
    // Set before the thread exists, so the thread's final false can never be overwritten
    // afterwards.
    music->player_alive = true;
    music->thread = SYS_ThreadCreate(_VSS_MusicPlayer, music, SYS_THREAD_PRIORITY_MAX, "VSS Music Player");
    if (!music->thread) {
        music->player_alive = false;
        // Rolls back to stopped so a later play can try again.
        music->state = VSS_MUSIC_STOPPED;
        return sys_fail(SYS_GetError());
    }
    return 0;
}

int32_t VSS_StopMusic(VSS_Music_p music) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    if (music->thread) {
        SYS_ThreadKill(music->thread);
        music->thread = nullptr;
    }
    music->state = VSS_MUSIC_STOPPED;
    return 0;
}

int32_t VSS_PauseMusic(VSS_Music_p music) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    HandleLock lock(music);
    // Each call toggles the source: a playing source is paused, and any other is played. The state
    // reads PAUSED after either direction.
    music->state = VSS_MUSIC_PAUSED;
    ALint source_state = 0;
    alGetSourcei(music->source, AL_SOURCE_STATE, &source_state);
    if (source_state == AL_PLAYING)
        alSourcePause(music->source);
    else
        alSourcePlay(music->source);
    return 0;
}

int64_t VSS_GetMusicPos(VSS_Music_p music) {
    SYS_ClearError();
    if (!music || music->kind != 0) return sys_fail(ERR_INVALID_ARGUMENT);
    HandleLock lock(music);
    // Decoded position in bytes, frames times channels times 2, counted at the decoder and not at
    // the speaker.
    return Vorbis_Tell(music->decoder);
}

int32_t VSS_GetMusicTime(VSS_Music_p music) {
    SYS_ClearError();
    if (!music || music->kind != 0) return sys_fail(ERR_INVALID_ARGUMENT);
    HandleLock lock(music);
    // Seconds to truncated milliseconds; for example, 1.2345 s gives 1234.
    return static_cast<int32_t>(1000.0 * Vorbis_TellTime(music->decoder));
}

// A negative request means the beginning; 0 is a request like any other.
int32_t VSS_SeekMusic(VSS_Music_p music, int32_t offset) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    HandleLock lock(music);
    // Takes effect only at the next buffer fill, so positions read before then still show the old
    // place.
    music->seek_bytes = offset < 0 ? 0 : offset;
    music->seek_bytes_pending = true;
    return 0;
}

int32_t VSS_SeekMusicTime(VSS_Music_p music, int32_t milliseconds) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    HandleLock lock(music);
    music->seek_time = milliseconds < 0 ? 0 : milliseconds;
    music->seek_time_pending = true;
    return 0;
}

int32_t VSS_GetMusicState(VSS_Music_p music) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    // Read without the lock; state is atomic.
    return music->state;
}

int32_t VSS_SetMusicLoop(VSS_Music_p music, int32_t loop) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    music->loop = loop;
    return 0;
}

int32_t VSS_GetMusicLoop(VSS_Music_p music) {
    SYS_ClearError();
    if (!music) return sys_fail(ERR_INVALID_ARGUMENT);
    return music->loop;
}

int32_t VSS_SetMusicVolume(VSS_Music_p music, float gain) {
    SYS_ClearError();
    // Written as a negated range so NaN, for which both comparisons are false, is rejected as
    // well.
    if (!music || !(gain >= 0.0f && gain <= 1.0f)) return sys_fail(ERR_INVALID_ARGUMENT);  // NaN too
    alSourcef(music->source, AL_GAIN, gain);
    return 0;
}

float VSS_GetMusicVolume(VSS_Music_p music) {
    SYS_ClearError();
    if (!music) {
        SYS_SetError(ERR_INVALID_ARGUMENT);
        return -1.0f;
    }
    // If the query writes nothing, -1 comes back, the same value as for a null handle.
    ALfloat gain = -1.0f;
    alGetSourcef(music->source, AL_GAIN, &gain);
    return gain;
}
