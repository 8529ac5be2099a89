// The media player of the programs: opens an MP3 or WAV file, plays it on the wave output
// device from a worker thread and reports its mode, which the windows poll by timer.
#pragma once

#include "SysUtils.h"

#include <QObject>
#include <functional>
#include <memory>
#include <string>

// Any failure of the media player: no device, no such file, a file it cannot play.
class EMCIDeviceError : public Exception {
  public:
    using Exception::Exception;
};

// The multimedia status modes, counted from not ready.
enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

// Where ALSA's own error messages go (a missing sound card, its configuration files): one
// line each, instead of the terminal. Without a log they are dropped. ALSA reports through it
// from whatever thread meets the error.
using TAlsaErrorLog = std::function<void(const std::string& line)>;
void SetAlsaErrorLog(TAlsaErrorLog log);
// Sends ALSA's messages to that log; every other user of ALSA (capture, mixer) calls it first.
void RouteAlsaErrorsToLog();

// True when a wave output device (an ALSA playback device) can be opened. The device is
// "default", or the one named by VIMBRA_ALSA_DEVICE.
bool WaveOutDevicePresent();

class TMediaPlayer : public QObject {
    Q_OBJECT
  public:
    explicit TMediaPlayer(QObject* parent = nullptr);
    ~TMediaPlayer() override;

    // The file that Open opens: a code page 1250 path.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& fileName) { FFileName = fileName; }
    // Free for the owner's use.
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }

    // Opens FileName on the wave output device, closing what was open; the mode becomes
    // stopped at the start of the sound. Raises EMCIDeviceError; the player then stays closed.
    void Open();
    // Plays from the position, or from the start when the last play reached the end; goes on
    // when already playing. When the sound ends the mode turns from playing to stopped.
    void Play();
    // Stops where it is; Play goes on from there.
    void Stop();
    // Back to the start of the sound, stopping it.
    void Rewind();
    // Stops and releases file and device; the mode becomes not ready. Never raises.
    void Close();
    TMPModes Mode() const;

  private:
    struct TPlayback;
    std::unique_ptr<TPlayback> FPlayback;
    std::string FFileName;
    int FTag = 0;

    TPlayback& Opened(const char* command);
};
