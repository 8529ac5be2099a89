// Reader of RIFF WAVE files delivered as 16-bit samples in one or two channels: PCM of 8, 16,
// 24 or 32 bits and IEEE float of 32 or 64 bits, plain or in the extensible form; more than
// two channels are mixed down to stereo. Every size field is checked against the file, so a
// damaged file is an error.
#pragma once

#include "Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A file that is not a WAVE file the reader can decode. Reason says why, without the file.
class EWaveFileError : public Exception {
  public:
    EWaveFileError(const TLangText& message, const TLangText& reason)
        : Exception(message), Reason(reason) {}
    TLangText Reason;
};

class TWaveReader {
  public:
    // Opens FileName and reads its header; raises EFOpenError or EWaveFileError.
    explicit TWaveReader(const std::string& fileName);

    int Rate() const { return FRate; }
    // The channels delivered: 1 or 2.
    int Channels() const { return FChannels; }
    int64_t FrameCount() const { return FFrames; }
    // Reads up to Count frames of interleaved 16-bit samples from the read position; returns
    // how many were read, 0 at the end. Raises EReadError when the file shrinks under it.
    int64_t Read(int16_t* buffer, int64_t count);
    // Moves the read position to Frame (clamped to the end).
    void Seek(int64_t frame);

  private:
    // One sample of the file at P as a value of -1 to 1 (float) or of 16 bits (integer).
    double Sample(const uint8_t* p) const;

    std::unique_ptr<TFileStream> FStream;
    int FRate = 0;
    int FChannels = 0;     // delivered
    int FFileChannels = 0; // in the file
    int FBytes = 0;        // bytes of one sample in the file
    bool FFloat = false;
    int64_t FDataStart = 0;
    int64_t FFrames = 0;
    int64_t FPos = 0;
    // For each channel of the file its weight in the left and the right channel delivered.
    std::vector<double> FLeft, FRight;
};
