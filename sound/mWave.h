// A wave view component of which the recorder uses one service: reading the header of a RIFF
// WAVE file for its channel count, sample rate and data position.
#pragma once

#include <QObject>

#include <cstdint>
#include <string>

enum TWaveMode { wmLeft, wmRight, wmMono8, wmMono16, wmStereo8, wmStereo16, wmMas };

class TmWave : public QObject {
    Q_OBJECT
  public:
    explicit TmWave(QObject* owner = nullptr);

    // Result codes of ReadHeader.
    enum {
        whOk = 0,
        whNoFile = -1,
        whNotRiff = -2,
        whNotWave = -3,
        whNoFmt = -4,
        whNotPcm = -6,
        // A size field that the file cannot hold (a format chunk shorter than its fields, a
        // chunk running past the end) or a block align of 0.
        whDamaged = -7,
    };
    // Reads the header of FileName; the values below are filled when the result is 0. A file
    // too short for the fixed header fields raises EReadError.
    int ReadHeader();

    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    TWaveMode Wavemode() const { return FWavemode; }

    // View settings; the recorder draws nothing, so they are only stored.
    uint32_t ColorLeft = 0x0000FF, ColorRight = 0xFF0000, ColorBack = 0xFFFFFF;
    int ViewStart = 0, ViewWidth = 1024, SelStart = 0, SelWidth = 0;
    int ViewRes() const { return 1024; }
    int DataZoom() const { return FDataZoom; }
    void SetDataZoom(int value);

    int Channels = 0;
    int SampleRate = 0;
    int SampleCount = 0;
    int BytesPerSecond = 0;
    int BitsPerSample = 0;
    int DataSize = 0;
    int DataOffset = 0;
    int BlockAlign = 0;

  private:
    std::string FFileName;
    TWaveMode FWavemode = wmMas;
    int FDataZoom = 1;
};
