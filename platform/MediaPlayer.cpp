// The media player: MP3 and WAV decoding and playback on an ALSA worker thread.
#include "MediaPlayer.h"

#include "CodePage.h"
#include "Files.h"
#include "Streams.h"
#include "WaveFile.h"

#include <alsa/asoundlib.h>
#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Read on each call, so a change to the variable takes effect at the next open; an unset or empty
// variable gives ALSA's "default" device.
std::string AlsaDeviceName() {
    const char* name = std::getenv("VIMBRA_ALSA_DEVICE");
    return name && *name ? name : "default";
}

// Guards the log, which SetAlsaErrorLog may replace on one thread while ALSA reports on another.
std::mutex AlsaLogLock;
TAlsaErrorLog& AlsaLog() {
    static TAlsaErrorLog log;
    return log;
}

// ALSA's error handler: the line its default handler would print, handed to the log.
void AlsaError(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    // vsnprintf cuts a longer message to fit the buffer.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string entry = "ALSA lib " + std::string(file ? file : "") + ":" + std::to_string(line) +
                        ":(" + (function ? function : "") + ") " + text;
    if (err != 0) entry += std::string(": ") + snd_strerror(err);
    std::lock_guard<std::mutex> hold(AlsaLogLock);
    // With no log set the function object is empty and the line is dropped. The lock is held
    // during the call, so a log that calls SetAlsaErrorLog would wait on itself.
    if (AlsaLog()) AlsaLog()(entry);
}

// Every entry into ALSA comes through here first, so its messages never reach the terminal.
void RouteAlsaErrors() {
    static std::once_flag once;
    // call_once installs the handler once per process, even when several threads reach ALSA first
    // at the same time.
    std::call_once(once, [] { snd_lib_error_set_handler(AlsaError); });
}

// Every failure of the player leaves as EMCIDeviceError.
[[noreturn]] void Fail(const std::string& message) {
    throw EMCIDeviceError(message);
}

// A decoded sound: interleaved 16-bit frames at a fixed rate and channel count.
class TSoundSource {
  public:
    virtual ~TSoundSource() = default;
    virtual int Rate() const = 0;
    virtual int Channels() const = 0;
    // Up to Count frames; 0 at the end. Raises on a read or decoding error.
    virtual int64_t Read(int16_t* buffer, int64_t count) = 0;
    virtual void Seek(int64_t frame) = 0;
};

class TWaveSource : public TSoundSource {
  public:
    explicit TWaveSource(const std::string& fileName) : FReader(fileName) {}
    int Rate() const override { return FReader.Rate(); }
    int Channels() const override { return FReader.Channels(); }
    int64_t Read(int16_t* buffer, int64_t count) override { return FReader.Read(buffer, count); }
    void Seek(int64_t frame) override { FReader.Seek(frame); }

  private:
    TWaveReader FReader;
};

// Owns an mpg123 handle and the descriptor it reads; both are released together in the destructor.
class TMp3Source : public TSoundSource {
  public:
    explicit TMp3Source(const std::string& fileName) {
        // mpg123_init runs once per process, before the first handle is made.
        static std::once_flag initOnce;
        std::call_once(initOnce, [] { mpg123_init(); });
        int err = MPG123_OK;
        FHandle = mpg123_new(nullptr, &err);
        if (!FHandle)
            Fail("The MP3 decoder cannot start: " + std::string(mpg123_plain_strerror(err)));
        // MPG123_QUIET keeps the library from printing its own messages.
        mpg123_param(FHandle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        // Every rate and channel count the file may have, always as 16-bit samples.
        mpg123_format_none(FHandle);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(FHandle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        long rate = 0;
        int channels = 0, encoding = 0;
        // The decoder reads the file the programs open: only a regular file, which no
        // named pipe put in its place since it was looked at can hold up.
        FFile = OpenRegularFile(fileName, O_RDONLY);
        if (FFile < 0) {
            // errno is saved before mpg123_delete, which may change it.
            const int err = errno;
            mpg123_delete(FHandle);
            Fail("\"" + fileName + "\" cannot be played: " + SystemErrorText(err).EnglishText());
        }
        // Only mono or stereo at a positive rate is accepted. A throwing constructor runs no
        // destructor, so each failure frees the handle and closes the file itself.
        if (mpg123_open_fd(FHandle, FFile) != MPG123_OK ||
            mpg123_getformat(FHandle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
            (channels != 1 && channels != 2)) {
            // Copied before mpg123_delete, because the text belongs to the handle.
            const std::string why = mpg123_strerror(FHandle);
            mpg123_delete(FHandle);
            ::close(FFile);
            Fail("\"" + fileName + "\" is not a playable MP3 file: " + why);
        }
        FRate = int(rate);
        FChannels = channels;
    }
    ~TMp3Source() override {
        mpg123_delete(FHandle);
        ::close(FFile);
    }
    int Rate() const override { return FRate; }
    int Channels() const override { return FChannels; }

    int64_t Read(int16_t* buffer, int64_t count) override {
        // Frames become bytes and back: 882 stereo frames ask for 882 × 2 × 2 = 3528 bytes, and
        // 3528 decoded bytes give 882 frames.
        const size_t bytes = size_t(count) * FChannels * sizeof(int16_t);
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(FHandle, buffer, bytes, &done);
            // Decoded data is returned before any status, so a short last read keeps its frames
            // and MPG123_DONE comes on the next call.
            if (done > 0) return int64_t(done / (FChannels * sizeof(int16_t)));
            if (r == MPG123_DONE) return 0;
            if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(FHandle, &rate, &channels, &encoding);
                // The device is set up for one format; a stream that changes it ends here.
                if (rate != FRate || channels != FChannels) return 0;
                continue;
            }
            if (r != MPG123_OK) Fail(mpg123_strerror(FHandle));
        }
    }
    void Seek(int64_t frame) override {
        if (mpg123_seek(FHandle, off_t(frame), SEEK_SET) < 0) Fail(mpg123_strerror(FHandle));
    }

  private:
    mpg123_handle* FHandle = nullptr;
    int FFile = -1;
    int FRate = 0;
    int FChannels = 0;
};

// The first four bytes choose the decoder: "RIFF" goes to the wave reader, and anything else is
// tried as MP3, whose open then reports "not a playable MP3 file". The name, existence and size
// checks come first so those failures get their own messages.
std::unique_ptr<TSoundSource> OpenSource(const std::string& fileName) {
    if (fileName.empty()) Fail("No file name is given to the media player.");
    if (!FileExists(fileName)) Fail("The sound file \"" + fileName + "\" does not exist.");
    if (FileSize(fileName) == 0) Fail("The sound file \"" + fileName + "\" is empty.");
    // Zero-filled, so a file of one to three bytes never matches "RIFF".
    char magic[4] = {};
    {
        // The probe is closed at the end of the block, before the decoder opens the file again.
        TFileStream probe(fileName, fmOpenRead);
        probe.Read(magic, 4);
    }
    if (std::memcmp(magic, "RIFF", 4) == 0) return std::make_unique<TWaveSource>(fileName);
    return std::make_unique<TMp3Source>(fileName);
}

std::string NoDevice(const std::string& device, int err) {
    return "No wave output device: the ALSA device \"" + device + "\" cannot be opened (" +
           snd_strerror(err) + ").";
}

} // namespace

void RouteAlsaErrorsToLog() {
    RouteAlsaErrors();
}

// The handler is installed first, so the new log receives messages from now on.
void SetAlsaErrorLog(TAlsaErrorLog log) {
    RouteAlsaErrors();
    std::lock_guard<std::mutex> hold(AlsaLogLock);
    AlsaLog() = std::move(log);
}

bool WaveOutDevicePresent() {
    RouteAlsaErrors();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a device held by another player returns -EBUSY at once instead of waiting.
    const int err =
        snd_pcm_open(&pcm, AlsaDeviceName().c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err == 0) snd_pcm_close(pcm);
    // A device held by another player still exists.
    return err == 0 || err == -EBUSY;
}

// An open sound on an open device, and the worker thread that plays it.
struct TMediaPlayer::TPlayback {
    std::unique_ptr<TSoundSource> Source;
    snd_pcm_t* Pcm = nullptr;
    // 0 when ALSA does not report the buffer size; Run then keeps a quarter second ahead.
    int64_t DeviceBuffer = 0; // frames
    std::thread Worker;
    // Set by Start on the user-interface thread, cleared by the worker when it ends, and read by
    // Mode.
    std::atomic<bool> Playing{false};
    std::atomic<bool> StopRequest{false};
    // Owned by the worker while it runs, by the user-interface thread otherwise.
    int64_t Position = 0; // frames from the start
    bool AtEnd = false;

    ~TPlayback() {
        // The worker is joined before the device is closed, so Run never writes to a closed
        // handle.
        Halt();
        if (Pcm) snd_pcm_close(Pcm);
    }

    void Halt() {
        StopRequest = true;
        // Join waits for Run to notice the request and return, after which Position and AtEnd
        // belong to the calling thread again.
        if (Worker.joinable()) Worker.join();
        Playing = false;
    }

    void Start() {
        // The old worker must be joined first, because assigning to a joinable std::thread calls
        // std::terminate.
        Halt();
        if (AtEnd) Position = 0;
        AtEnd = false;
        try {
            // The source has read further than was heard, so it is set back to the heard position.
            Source->Seek(Position);
        } catch (const Exception& e) {
            Fail("The sound cannot be played: " + e.Message());
        }
        // drop discards samples left from the last run, and prepare readies the device for new
        // writes.
        snd_pcm_drop(Pcm);
        const int err = snd_pcm_prepare(Pcm);
        if (err < 0) Fail("The wave output device cannot start: " + std::string(snd_strerror(err)));
        // Cleared only after the old worker has been joined, so that worker cannot miss its own
        // stop.
        StopRequest = false;
        Playing = true;
        try {
            Worker = std::thread([this] { Run(); });
        } catch (const std::system_error& e) {
            // Reset so that Mode does not report playing when no worker exists.
            Playing = false;
            Fail("The sound cannot be played: " + std::string(e.what()));
        }
    }

    // Writes the sound to the device no faster than real time, so that the mode turns to
    // stopped when the sound has been heard, also on devices that take samples as fast as
    // they are written (the null device).
    void Run() {
        using Clock = std::chrono::steady_clock;
        const int channels = Source->Channels();
        const int64_t rate = Source->Rate();
        // One chunk is 20 ms, at least 256 frames. At 44100 Hz it is 882 frames; with a 4410-frame
        // device buffer, ahead = max(11025, 5292) = 11025 frames, a quarter second.
        const int64_t chunk = std::max<int64_t>(256, rate / 50);
        const int64_t ahead = std::max(rate / 4, DeviceBuffer + chunk);
        std::vector<int16_t> buffer(size_t(chunk * channels));
        int64_t written = 0, pending = 0, offset = 0;
        bool ended = false;
        const auto start = Clock::now();
        // Frames that real time has played since start: after 0.5 s at 44100 Hz, 22050.
        auto heard = [&] {
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            return int64_t(us.count()) * rate / 1000000;
        };
        auto nap = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        try {
            while (!StopRequest) {
                // pending and offset hold the part of a chunk the device has not yet taken, so a
                // partial write goes on from where it stopped.
                if (pending == 0) {
                    pending = Source->Read(buffer.data(), chunk);
                    offset = 0;
                    if (pending == 0) break;
                }
                // Writing more than ahead frames past the heard position waits, so a device that
                // takes everything at once still plays in real time.
                if (written - heard() > ahead) {
                    nap(5);
                    continue;
                }
                const snd_pcm_sframes_t n = snd_pcm_writei(Pcm, buffer.data() + offset * channels,
                                                           snd_pcm_uframes_t(pending));
                if (n == -EAGAIN) {
                    // The non-blocking device is full; wait up to 10 ms for room.
                    snd_pcm_wait(Pcm, 10);
                } else if (n < 0) {
                    // Recovers silently from an underrun or suspend; if that fails, writing stops.
                    if (snd_pcm_recover(Pcm, int(n), 1) < 0) break; // the device is gone
                } else {
                    written += n;
                    pending -= n;
                    offset += n;
                }
            }
            // True when the source ran out or the device failed, false when Halt asked to stop.
            ended = !StopRequest;
        } catch (...) {
            // A decoding error ends the sound where it is.
            ended = !StopRequest;
        }
        if (ended) {
            // A sound shorter than the start threshold has not started the device yet.
            if (snd_pcm_state(Pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(Pcm);
            // Waits until real time has passed the written frames and the device reports no frames
            // still queued. Two seconds past the end it gives up: 44100 frames written at 44100 Hz
            // wait at least 1 s and at most about 3 s.
            while (!StopRequest) {
                const int64_t h = heard();
                if (h >= written) {
                    snd_pcm_sframes_t delay = 0;
                    if (snd_pcm_delay(Pcm, &delay) < 0 || delay <= 0 || h > written + 2 * rate)
                        break;
                }
                nap(5);
            }
        }
        // Discards unplayed samples, so a stop is heard at once.
        snd_pcm_drop(Pcm);
        AtEnd = ended && !StopRequest;
        // At the end Position moves by all frames written; after a stop it moves by the frames
        // heard, clamped to those written. Stopped after 0.5 s at 44100 Hz, it moves by 22050.
        Position = AtEnd ? Position + written : Position + std::clamp<int64_t>(heard(), 0, written);
        // Cleared after Position and AtEnd are set.
        Playing = false;
    }
};

TMediaPlayer::TMediaPlayer(QObject* parent) : QObject(parent) {}

TMediaPlayer::~TMediaPlayer() {
    Close();
}

TMediaPlayer::TPlayback& TMediaPlayer::Opened(const char* command) {
    if (!FPlayback) Fail(std::string("The media player cannot ") + command + ": no sound is open.");
    return *FPlayback;
}

void TMediaPlayer::Open() {
    // The new playback is built apart and moved into FPlayback only when all steps succeed. On a
    // failure its destructor closes what was opened, and the player stays closed because Close ran
    // first.
    RouteAlsaErrors();
    Close();
    auto playback = std::make_unique<TPlayback>();
    try {
        playback->Source = OpenSource(FFileName);
    } catch (const EMCIDeviceError&) {
        throw;
    } catch (const Exception& e) {
        Fail(e.Message());
    }
    const std::string device = AlsaDeviceName();
    int err =
        snd_pcm_open(&playback->Pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        // Reset so the destructor does not close a handle that never opened.
        playback->Pcm = nullptr;
        Fail(NoDevice(device, err));
    }
    // 16-bit interleaved samples at the source's channels and rate, with ALSA allowed to resample
    // (1), and a latency of 100000 µs, a tenth of a second.
    err = snd_pcm_set_params(playback->Pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                             unsigned(playback->Source->Channels()),
                             unsigned(playback->Source->Rate()), 1, 100000);
    if (err < 0)
        Fail("The wave output device cannot play \"" + FFileName + "\": " + snd_strerror(err) +
             ".");
    snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
    // When this fails, DeviceBuffer stays 0.
    if (snd_pcm_get_params(playback->Pcm, &bufferSize, &periodSize) == 0)
        playback->DeviceBuffer = int64_t(bufferSize);
    FPlayback = std::move(playback);
}

void TMediaPlayer::Play() {
    TPlayback& p = Opened("play");
    // A Play while playing does nothing.
    if (!p.Playing) p.Start();
}

void TMediaPlayer::Stop() {
    Opened("stop").Halt();
}

void TMediaPlayer::Rewind() {
    TPlayback& p = Opened("rewind");
    p.Halt();
    p.Position = 0;
    p.AtEnd = false;
}

void TMediaPlayer::Close() {
    // Destroying the playback halts the worker before the device is closed.
    FPlayback.reset();
}

TMPModes TMediaPlayer::Mode() const {
    if (!FPlayback) return mpNotReady;
    // Only these three modes are ever returned.
    return FPlayback->Playing ? mpPlaying : mpStopped;
}
