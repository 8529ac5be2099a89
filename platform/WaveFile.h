// Reader of RIFF WAVE files holding 8- or 16-bit PCM, mono or stereo, delivered as 16-bit
// samples. Every size field is checked against the file, so a damaged file is an error.
#pragma once

#include "Streams.h"

#include <cstdint>
#include <memory>
#include <string>

// A file that is not a WAVE file the reader can play.
class EWaveFileError : public Exception {
  public:
    using Exception::Exception;
};

class TWaveReader {
  public:
    // Opens FileName and reads its header; raises EFOpenError or EWaveFileError.
    explicit TWaveReader(const std::string& fileName);

    int Rate() const { return FRate; }
    int Channels() const { return FChannels; }
    int64_t FrameCount() const { return FFrames; }
    // Reads up to Count frames of interleaved 16-bit samples from the read position; returns
    // how many were read, 0 at the end. Raises EReadError when the file shrinks under it.
    int64_t Read(int16_t* buffer, int64_t count);
    // Moves the read position to Frame (clamped to the end).
    void Seek(int64_t frame);

  private:
    std::unique_ptr<TFileStream> FStream;
    int FRate = 0;
    int FChannels = 0;
    int FBits = 0;
    int64_t FDataStart = 0;
    int64_t FFrames = 0;
    int64_t FPos = 0;
};
