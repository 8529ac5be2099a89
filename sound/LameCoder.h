// Converts WAV files (16-bit PCM) into MP3 files through the LAME encoder, one file after the
// other, reporting its progress through events.
#pragma once

#include "SysUtils.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStringList;

// A failed conversion.
class ELameError : public Exception {
  public:
    using Exception::Exception;
};

enum MPEG_QUALITY { NORMAL_QUALITY = 0, LOW_QUALITY = 1, HIGH_QUALITY = 2, VOICE_QUALITY = 3 };
enum TLameMode { STEREO = 0, JSTEREO = 1, DUALCHANNEL = 2, MONO = 3 };

struct TLameVersion {
    uint8_t DLLMajorVersion = 0, DLLMinorVersion = 0, MajorVersion = 0, MinorVersion = 0;
};

class TLameCoder : public QObject {
    Q_OBJECT
  public:
    explicit TLameCoder(QObject* owner = nullptr);
    ~TLameCoder() override;

    uint32_t SampleRate = 44100;
    uint32_t Bitrate = 128;    // kbit/s; the minimum with VBR
    uint32_t MaxBitrate = 320; // kbit/s; only with VBR
    MPEG_QUALITY Quality = NORMAL_QUALITY;
    bool Private = false, CRC = true, Copyright = false, Original = false;
    bool WriteVBRHeader = false;
    int VBRQuality = 4;
    std::string DefaultExt = ".mp3";
    std::string Mp3FileName;

    TLameMode Mode() const { return FMode; }
    void SetMode(int value) { FMode = value >= 0 && value <= 3 ? TLameMode(value) : STEREO; }
    bool EnableVBR() const { return FEnableVBR; }
    void SetEnableVBR(bool value) { FEnableVBR = WriteVBRHeader = value; }
    // Setting the inputs names every output after its input with DefaultExt.
    const std::vector<std::string>& InputFiles() const { return FInputFiles; }
    void SetInputFiles(const std::vector<std::string>& files);
    const std::vector<std::string>& OutputFiles() const { return FOutputFiles; }
    void SetOutputFiles(const std::vector<std::string>& files) { FOutputFiles = files; }
    const TLameVersion& LameVersion() const { return FVersion; }
    // The settings, not the file lists, version or events.
    void Assign(const TLameCoder& other);

    std::function<void(TLameCoder*)> OnBeginProcess, OnEndProcess;
    std::function<void(TLameCoder*, int index, const std::string&fileName)> OnBeginFile, OnEndFile;
    std::function<void(TLameCoder*, uint16_t percent)> OnProgress;

    // Converts every input file to the output file of the same index; raises ELameError (or
    // the file errors of the streams) and leaves the later files unconverted.
    void Encode();

    // The encoder's stream: 0 on success, else the encoder's (negative) refusal.
    int InitStream();
    // The last MP3 bytes into Buffer, which holds at least OutputBufferSize bytes.
    int FlushStream(uint8_t* buffer, uint32_t& byteCount);
    void CloseStream();
    // Samples (all channels together) one encoding call takes, after InitStream.
    uint32_t SamplesPerChunk() const { return FSamples; }

  private:
    void EncodeFile(size_t index);
    int EncodeChunk(const int16_t* samples, uint32_t count, uint32_t& byteCount);

    TLameMode FMode = STEREO;
    bool FEnableVBR = false;
    std::vector<std::string> FInputFiles, FOutputFiles;
    TLameVersion FVersion;
    struct TStream;
    std::unique_ptr<TStream> FStream;
    uint32_t FSamples = 0;
    uint32_t FOutputBufferSize = 0;
    std::vector<uint8_t> FOutput;
    bool FAbort = false;
};
