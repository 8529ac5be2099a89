// demosound IN.wav OUT.mp3: encodes a 16-bit PCM WAV as the recording dialog does.
#include "LameCoder.h"
#include "mWave.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.wav OUT.mp3\n", argv[0]);
        return 2;
    }
    try {
        TmWave wave;
        wave.SetFileName(argv[1]);
        // Only headers that read with code 0 and 16-bit samples go on. The coder then reads the
        // input file itself.
        if (wave.ReadHeader() != 0 || wave.BitsPerSample != 16) {
            std::fprintf(stderr, "%s: not a 16-bit PCM WAV\n", argv[1]);
            return 1;
        }
        TLameCoder coder;
        coder.SampleRate = uint32_t(wave.SampleRate);
        coder.Bitrate = 96;
        coder.MaxBitrate = 192;
        // A channel count of 1 selects mono; every other count is encoded as stereo.
        coder.SetMode(wave.Channels == 1 ? MONO : STEREO);
        coder.CRC = true;
        coder.SetInputFiles({argv[1]});
        coder.SetOutputFiles({argv[2]});
        coder.Encode();
    } catch (const std::exception& e) {
        // Any exception from reading or encoding ends with exit code 1, the same as a bad header,
        // while 2 is kept for wrong arguments.
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
