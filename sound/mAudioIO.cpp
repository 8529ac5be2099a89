/*
 * Captures PCM audio from an ALSA capture device into a small ring of fixed-size buffers and hands
 * each full one to the owner. TmAudioIO keeps the format and the buffers. In TmAudioIn, Start
 * opens and configures the device (OpenDevice) and then starts it (StartDevice). Socket notifiers
 * on the device's poll descriptors, or a 10 ms timer for devices without a clock, then call
 * ReadDevice. ReadDevice fills the buffer at FFillIndex, and BufferDone passes each full buffer to
 * OnBufferFilled and queues it again, or closes the device once nothing is queued. OnStart, OnStop
 * and OnError are posted to the event queue rather than called directly.
 */
#include "mAudioIO.h"

#include "MediaPlayer.h"

#include <QSocketNotifier>
#include <QTimer>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {

// Device number 2 gives "plughw:2"; the default (-1) uses the environment's device name when it is
// set and not empty, else "default".
std::string CaptureDeviceName(uint32_t device) {
    if (device != uint32_t(-1)) return "plughw:" + std::to_string(device);
    const char* name = std::getenv("VIMBRA_ALSA_CAPTURE");
    return name && *name ? name : "default";
}

// The system's reason in words the string table can translate; the sound system's own errors
// keep its words.
TLangText WaveInErrorText(int code) {
    // ALSA returns negated errno values below SND_ERROR_BEGIN, so -EBUSY becomes the system text
    // for EBUSY.
    if (code < 0 && -code < SND_ERROR_BEGIN) return SystemErrorText(-code);
    std::string s = snd_strerror(code);
    if (s.size() > 255) s.resize(255);
    return s;
}

} // namespace

bool WaveInDevicePresent() {
    RouteAlsaErrorsToLog();
    snd_pcm_t* pcm = nullptr;
    // Opened non-blocking, so the probe does not wait on a device another program holds.
    if (snd_pcm_open(&pcm, CaptureDeviceName(uint32_t(-1)).c_str(), SND_PCM_STREAM_CAPTURE,
                     SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

// ---- TmAudioIO ------------------------------------------------------------------------------

TmAudioIO::TmAudioIO(QObject* owner) : QObject(owner) {
    UpdateFormat();
    AllocBuffers();
}

TmAudioIO::~TmAudioIO() = default;

void TmAudioIO::UpdateFormat() {
    // Mono 16-bit gives 2 bytes a frame and stereo 16-bit gives 4; a requested 8190 bytes in
    // stereo rounds down to 8188.
    FBlockAlign = FChannels * (FBits / 8);
    FBufferSize = FRequestedSize - FRequestedSize % FBlockAlign;
}

void TmAudioIO::SetBufferSize(int value) {
    // The buffers are replaced at once at the new size.
    FRequestedSize = std::max(512, value);
    UpdateFormat();
    FreeBuffers();
    AllocBuffers();
}

void TmAudioIO::SetNumBuffers(int value) {
    // A request of 5 gives 4 and one of 1 gives 2.
    FNumBuffers = std::clamp(value, 2, 4);
    // Every slot that may be used holds a buffer of the current size.
    if (!FActive) {
        FreeBuffers();
        AllocBuffers();
    }
}

void TmAudioIO::SetFrameRate(int value) {
    FRate = value;
    UpdateFormat();
}

void TmAudioIO::SetStereo(bool value) {
    FChannels = value ? 2 : 1;
    UpdateFormat();
}

void TmAudioIO::SetQuantization(int value) {
    FBits = value > 8 ? 16 : 8;
    UpdateFormat();
}

bool TmAudioIO::AllocBuffers() {
    try {
        for (int i = 0; i < FNumBuffers; ++i) {
            // Buffers start zeroed; a failed allocation leaves every slot empty and sets the
            // error.
            FBuffers[i].assign(size_t(FBufferSize), 0);
            FHeaders[i] = THeader{FBuffers[i].data(), FBufferSize, 0, false};
        }
    } catch (const std::bad_alloc&) {
        FLastError = TLangText("599a", "Error allocating wave buffer memory");
        FreeBuffers();
        return false;
    }
    return true;
}

void TmAudioIO::FreeBuffers() {
    // All four slots are cleared, not only the ones in use.
    for (int i = 0; i < 4; ++i) {
        FBuffers[i] = std::vector<uint8_t>();
        FHeaders[i] = THeader{};
    }
}

void TmAudioIO::StopImmediately() {
    FActive = false;
    FRecording = false;
}

void TmAudioIO::StopWhenDrained() {
    FRecording = false;
}

// ---- TmAudioIn ------------------------------------------------------------------------------

struct TmAudioIn::TDevice {
    snd_pcm_t* Pcm = nullptr;
    std::vector<QSocketNotifier*> Notifiers;
    // A device without a clock of its own (a file or the null device) delivers as fast as it
    // is read; it is read at the real-time rate instead.
    QTimer* Clock = nullptr;
    // Started and FramesRead are used only with Clock, to work out how many frames are due.
    std::chrono::steady_clock::time_point Started;
    int64_t FramesRead = 0; // or counted as lost
};

TmAudioIn::TmAudioIn(QObject* owner) : TmAudioIO(owner) {
    RouteAlsaErrorsToLog();
}

TmAudioIn::~TmAudioIn() {
    // Closes the PCM without CloseDevice, so no OnStop notice is posted.
    if (FDevice && FDevice->Pcm) snd_pcm_close(FDevice->Pcm);
}

std::string TmAudioIn::DeviceName() const {
    return CaptureDeviceName(WaveDevice);
}

bool TmAudioIn::Start() {
    if (!OpenDevice()) return false;
    return StartDevice();
}

bool TmAudioIn::OpenDevice() {
    if (FOpen) {
        FLastError = TLangText("599b", "Wave Input device is already open");
        return false;
    }
    FRingIndex = 0;
    FFillIndex = 0;
    // The last slot in use has no memory after FreeBuffers or a failed allocation, so the buffers
    // are made again.
    if (!FHeaders[FNumBuffers - 1].Data && !AllocBuffers()) return false;

    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a read with nothing ready returns -EAGAIN instead of waiting.
    int e = snd_pcm_open(&pcm, DeviceName().c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (e < 0) {
        FLastError = WaveInErrorText(e);
        return false;
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // One period is one buffer's frames and the device ring holds NumBuffers periods: 8192 bytes
    // in mono 16-bit give 4096 frames, and 4 buffers give 16384.
    snd_pcm_uframes_t period = snd_pcm_uframes_t(FBufferSize / FBlockAlign);
    snd_pcm_uframes_t size = period * snd_pcm_uframes_t(FNumBuffers);
    unsigned rate = unsigned(FRate);
    if ((e = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
        (e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (e = snd_pcm_hw_params_set_format(
             pcm, hw, FBits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8)) < 0 ||
        (e = snd_pcm_hw_params_set_channels(pcm, hw, unsigned(FChannels))) < 0 ||
        (e = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0 ||
        (e = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
        (e = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &size)) < 0 ||
        (e = snd_pcm_hw_params(pcm, hw)) < 0) {
        FLastError = WaveInErrorText(e);
        snd_pcm_close(pcm);
        return false;
    }
    FDevice = std::make_unique<TDevice>();
    FDevice->Pcm = pcm;
    FOpen = true;
    // Every header starts empty at the full buffer length.
    for (int i = 0; i < FNumBuffers; ++i)
        FHeaders[i] = THeader{FBuffers[i].data(), FBufferSize, 0, false};
    FQueued = 0;
    FReturned = 0;
    FDelivered = 0;
    FRecording = true;
    FActive = true;
    Notify(&TmAudioIn::OnStart);
    return true;
}

bool TmAudioIn::StartDevice() {
    const int e = snd_pcm_start(FDevice->Pcm);
    if (e < 0) {
        CloseDevice();
        FLastError = TLangText("599c", "Error starting wave record: %s", {WaveInErrorText(e)});
        return false;
    }
    FActive = true;
    // QueueBuffer only marks headers, so this loop makes no device call.
    for (int i = 0; i < FNumBuffers; ++i)
        if (!QueueBuffer()) {
            CloseDevice();
            return false;
        }
    TDevice& d = *FDevice;
    d.Started = std::chrono::steady_clock::now();
    const snd_pcm_type_t type = snd_pcm_type(d.Pcm);
    // Such devices give no useful poll events, so a timer reads them.
    if (type == SND_PCM_TYPE_FILE || type == SND_PCM_TYPE_NULL) {
        d.Clock = new QTimer(this);
        d.Clock->setInterval(10);
        connect(d.Clock, &QTimer::timeout, this, &TmAudioIn::ReadDevice);
        d.Clock->start();
    } else {
        // A negative descriptor count gives an empty list and no notifiers.
        std::vector<pollfd> fds(size_t(std::max(snd_pcm_poll_descriptors_count(d.Pcm), 0)));
        const int n = snd_pcm_poll_descriptors(d.Pcm, fds.data(), unsigned(fds.size()));
        for (int i = 0; i < n; ++i) {
            const auto kind =
                fds[i].events & POLLOUT ? QSocketNotifier::Write : QSocketNotifier::Read;
            auto* sn = new QSocketNotifier(fds[i].fd, kind, this);
            connect(sn, &QSocketNotifier::activated, this, &TmAudioIn::ReadDevice);
            d.Notifiers.push_back(sn);
        }
    }
    return true;
}

bool TmAudioIn::QueueBuffer() {
    THeader& h = FHeaders[FRingIndex];
    h.Done = false;
    h.Recorded = 0;
    FRingIndex = (FRingIndex + 1) % FNumBuffers;
    ++FQueued;
    return true;
}

void TmAudioIn::ReadDevice() {
    // FReading stops re-entry if a handler processes events while a read is under way.
    if (FReading || !FOpen) return;
    FReading = true;
    TDevice& d = *FDevice;
    if (!d.Notifiers.empty()) {
        std::vector<pollfd> fds(d.Notifiers.size());
        const int n = snd_pcm_poll_descriptors(d.Pcm, fds.data(), unsigned(fds.size()));
        unsigned short revents = 0;
        if (n > 0) snd_pcm_poll_descriptors_revents(d.Pcm, fds.data(), unsigned(n), &revents);
    }
    // Never more than the ring holds in one go, so other events get their turn.
    for (int delivered = 0, recovered = 0; FOpen && FQueued > 0 && delivered < FNumBuffers;) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(d.Pcm);
        if (avail < 0) {
            // An overrun: the device starts afresh; one that fails again at once has gone.
            if (++recovered > 3 || !Recover(int(avail))) break;
            continue;
        }
        if (d.Clock) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - d.Started)
                                .count();
            // 500 ms at 22050 Hz makes 11025 frames due.
            const int64_t due = ms * FRate / 1000;
            // Like a real device, it holds no more than the ring: time the program spent
            // elsewhere beyond that is lost, not delivered at once afterwards.
            const int64_t room = int64_t(FNumBuffers) * (FBufferSize / FBlockAlign);
            // With room 16384, 30000 frames due and 5000 read, FramesRead jumps to 13616, so at
            // most 16384 frames are read.
            if (due - d.FramesRead > room) d.FramesRead = due - room;
            avail = std::min<snd_pcm_sframes_t>(avail, due - d.FramesRead);
        }
        if (avail <= 0) break;
        THeader& h = FHeaders[FFillIndex];
        // A read never runs past the end of the current buffer.
        const snd_pcm_sframes_t room = (h.Length - h.Recorded) / FBlockAlign;
        const snd_pcm_sframes_t n =
            snd_pcm_readi(d.Pcm, h.Data + h.Recorded, snd_pcm_uframes_t(std::min(avail, room)));
        // Nothing more is ready now; the next notifier or timer event resumes.
        if (n == -EAGAIN) break;
        if (n < 0) {
            if (++recovered > 3 || !Recover(int(n))) break;
            continue;
        }
        recovered = 0;
        h.Recorded += int(n) * FBlockAlign;
        d.FramesRead += n;
        if (h.Recorded >= h.Length) {
            BufferDone();
            ++delivered;
        }
    }
    FReading = false;
}

bool TmAudioIn::Recover(int code) {
    // The recovery is silent, and the stream is started again because a recovered capture stream
    // is left prepared but not running.
    int e = snd_pcm_recover(FDevice->Pcm, code, 1);
    if (e >= 0) e = snd_pcm_start(FDevice->Pcm);
    if (e >= 0) return true;
    FLastError = TLangText("599d", "The wave input device failed: %s", {WaveInErrorText(e)});
    FRecording = false;
    CloseDevice();
    Notify(&TmAudioIn::OnError);
    return false;
}

// Returns the buffer being filled. FActive stays true only while others are still queued.
void TmAudioIn::BufferDone() {
    ++FReturned;
    --FQueued;
    FActive = FQueued > 0;
    THeader& h = FHeaders[FFillIndex];
    h.Done = true;
    FFillIndex = (FFillIndex + 1) % FNumBuffers;
    bool again = false;
    if (FRecording) {
        int size = FBufferSize;
        // Without a handler the buffer is always queued again. After StopWhenDrained the handler
        // is not called and the buffer is not queued again, so the ring drains and the device
        // closes after its last buffer.
        again = OnBufferFilled ? OnBufferFilled(h.Data, size) : true;
        if (again) ++FDelivered;
    }
    // A handler that called StopImmediately has already closed the device and released FDevice.
    if (!FOpen) return; // the handler stopped the device
    if (again) {
        QueueBuffer();
        FActive = true;
    }
    if (!FActive) {
        FRecording = false;
        CloseDevice();
    }
}

void TmAudioIn::StopImmediately() {
    if (!FOpen) return;
    FActive = false;
    FRecording = false;
    // Drops the frames still pending instead of waiting for them.
    snd_pcm_drop(FDevice->Pcm);
    CloseDevice();
}

void TmAudioIn::StopWhenDrained() {
    // The buffers still queued are filled, but they are no longer handed to OnBufferFilled.
    if (FOpen) FRecording = false;
}

void TmAudioIn::CloseDevice() {
    FActive = false;
    if (FDevice) {
        // This may run inside a notifier's own signal, so they go when it has returned.
        for (QSocketNotifier* sn : FDevice->Notifiers) {
            sn->setEnabled(false);
            sn->deleteLater();
        }
        if (FDevice->Clock) {
            FDevice->Clock->stop();
            FDevice->Clock->deleteLater();
        }
        snd_pcm_drop(FDevice->Pcm);
        snd_pcm_close(FDevice->Pcm);
        FDevice.reset();
    }
    // The queue count returns to zero, so a later ReadDevice does nothing until the device is
    // opened again.
    FOpen = false;
    FQueued = 0;
    Notify(&TmAudioIn::OnStop);
}

void TmAudioIn::Notify(std::function<void(TmAudioIO*)> TmAudioIn::*event) {
    // The device's notices arrive after the call that caused them.
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            // The handler is looked up when the posted call runs, so one set after the notice was
            // posted is the one called.
            const auto& e = this->*event;
            if (e) e(this);
        },
        Qt::QueuedConnection);
}
