// Capture of PCM audio from a wave input device, handed buffer by buffer to the owner: a small
// ring of fixed-size buffers is kept at the device, each filled buffer is delivered to
// OnBufferFilled in the user-interface thread and, when the handler agrees, queued again.
// The device is an ALSA capture PCM: "default", or the one named by VIMBRA_ALSA_CAPTURE.
#pragma once

#include "SysUtils.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// True when a wave input device (the ALSA capture device) can be opened.
bool WaveInDevicePresent();

// The device-independent part: format, buffers and the state of the ring.
class TmAudioIO : public QObject {
    Q_OBJECT
  public:
    explicit TmAudioIO(QObject* owner = nullptr);
    ~TmAudioIO() override;

    // Bytes a buffer; at least 512, the effective size a whole number of sample frames.
    int BufferSize() const { return FBufferSize; }
    void SetBufferSize(int value);
    // 2 to 4 buffers at the device.
    int NumBuffers() const { return FNumBuffers; }
    void SetNumBuffers(int value);
    int FrameRate() const { return FRate; }
    void SetFrameRate(int value);
    bool Stereo() const { return FChannels == 2; }
    void SetStereo(bool value);
    // 16 for any value above 8, else 8.
    int Quantization() const { return FBits; }
    void SetQuantization(int value);
    // The device number; -1 (all bits set) is the default device.
    uint32_t WaveDevice = uint32_t(-1);

    int BlockAlign() const { return FBlockAlign; }
    bool Active() const { return FActive; }
    bool Recording() const { return FRecording; }
    // Why the last call failed: in English, and as the text to show in the interface's language.
    std::string LastError() const { return FLastError.EnglishText(); }
    const TLangText& LastErrorText() const { return FLastError; }
    int Delivered() const { return FDelivered; }
    int Queued() const { return FQueued; }

    std::function<void(TmAudioIO*)> OnStart, OnStop;

    virtual void StopImmediately();
    virtual void StopWhenDrained();

  protected:
    struct THeader {
        uint8_t* Data = nullptr;
        int Length = 0;
        int Recorded = 0;
        bool Done = false;
    };
    void UpdateFormat();
    bool AllocBuffers();
    void FreeBuffers();

    int FBufferSize = 8192;
    int FRequestedSize = 8192;
    int FNumBuffers = 4;
    bool FRecording = false;
    int FChannels = 1;
    int FRate = 22050;
    int FBits = 16;
    int FBlockAlign = 2;
    std::array<THeader, 4> FHeaders;
    std::array<std::vector<uint8_t>, 4> FBuffers;
    int FRingIndex = 0;
    TLangText FLastError;
    bool FActive = false;
    int FDelivered = 0;
    int FQueued = 0;
};

class QSocketNotifier;
class QTimer;

class TmAudioIn : public TmAudioIO {
    Q_OBJECT
  public:
    explicit TmAudioIn(QObject* owner = nullptr);
    // Releases the device when it is still open.
    ~TmAudioIn() override;

    // Opens and starts the device; false with the reason in LastError.
    bool Start();
    void StopImmediately() override;
    void StopWhenDrained() override;
    bool IsOpen() const { return FOpen; }
    int Returned() const { return FReturned; }

    // A filled buffer; answering true queues it again.
    std::function<bool(uint8_t* buffer, int& size)> OnBufferFilled;
    // The device failed while capturing and could not be recovered: it is closed, and
    // LastError says why. Called after the call in which the failure was found.
    std::function<void(TmAudioIO*)> OnError;

    // The device named by WaveDevice and the environment.
    std::string DeviceName() const;

  private:
    bool OpenDevice();
    bool StartDevice();
    bool QueueBuffer();
    void CloseDevice();
    void ReadDevice();
    void BufferDone();
    // Brings the device back after Code; false when that fails and the device is closed.
    bool Recover(int code);
    void Notify(std::function<void(TmAudioIO*)> TmAudioIn::*event);

    int FReturned = 0;
    bool FOpen = false;
    bool FReading = false;
    int FFillIndex = 0; // the oldest buffer at the device, which it is filling
    struct TDevice;
    std::unique_ptr<TDevice> FDevice;
};
