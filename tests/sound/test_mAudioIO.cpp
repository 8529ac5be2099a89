// The wave input on a capture device fed from a file: properties, the buffer ring, stopping,
// reopening and the device that cannot be opened.
#include "SoundCheck.h"
#include "System.h"
#include "mAudioIO.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

class AudioInTest : public ::testing::Test {
  protected:
    void SetUp() override { InstallCaptureFeed(); }

    // Handles events until Done or the limit.
    static bool RunUntil(const std::function<bool()>& done, int ms = 30000) {
        // Polls Done between short event-loop turns of at most 5 ms, each followed by a 1 ms
        // sleep. It answers false once the limit in milliseconds has passed, so a stalled device
        // fails the assertion instead of hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Small buffers, so a capture of many buffers takes little real time.
    static void SmallMono(TmAudioIn& in) {
        // 1024 bytes of mono 16-bit audio is 512 samples, about 11.6 ms at 44100 Hz.
        in.SetFrameRate(44100);
        in.SetQuantization(16);
        in.SetStereo(false);
        in.SetBufferSize(1024);
    }
};

} // namespace

TEST_F(AudioInTest, FormatProperties) {
    TmAudioIn in;
    EXPECT_EQ(in.FrameRate(), 22050);
    EXPECT_EQ(in.BufferSize(), 8192);
    EXPECT_EQ(in.NumBuffers(), 4);
    EXPECT_EQ(in.WaveDevice, uint32_t(-1));
    // The expected size is the requested one rounded down to a whole frame, with 512 as the floor.
    // 8191 mono 16-bit gives 8190 (2-byte frames) and stereo 16-bit gives 8188 (4-byte frames).
    // Mono 8-bit keeps 8191, and 9 bits counts as 16, so stereo again gives 8188.
    struct TCase {
        int Size;
        bool Stereo;
        int Bits, Effective;
    } sizes[] = {{100, false, 16, 512},
                 {8191, false, 16, 8190},
                 {8191, true, 16, 8188},
                 {8191, false, 8, 8191},
                 {8191, true, 9, 8188}};
    for (const TCase& c : sizes) {
        // Stereo and bits are set before the size because the effective size depends on the frame
        // they make.
        in.SetStereo(c.Stereo);
        in.SetQuantization(c.Bits);
        in.SetBufferSize(c.Size);
        EXPECT_EQ(in.BufferSize(), c.Effective) << c.Size << " " << c.Stereo << " " << c.Bits;
    }
    // Buffer counts are expected to stay within 2 to 4: 1 gives 2 and 7 gives 4.
    for (auto [set, got] : {std::pair{1, 2}, {7, 4}, {3, 3}}) {
        in.SetNumBuffers(set);
        EXPECT_EQ(in.NumBuffers(), got);
    }
    // Bits above 8 are expected to become 16 (9 and 24 alike), and 0 becomes 8.
    for (auto [set, got] : {std::pair{8, 8}, {9, 16}, {0, 8}, {24, 16}}) {
        in.SetQuantization(set);
        EXPECT_EQ(in.Quantization(), got);
    }
}

TEST_F(AudioInTest, RingDeliversEveryBufferInOrderStopsAndReopens) {
    const std::vector<int16_t> input = Ramp(44100);
    FeedCapture(input);
    TmAudioIn in;
    SmallMono(in);
    std::vector<int16_t> got;
    int starts = 0, stops = 0;
    in.OnStart = [&](TmAudioIO*) { ++starts; };
    in.OnStop = [&](TmAudioIO*) { ++stops; };
    // With SmallMono every delivery is one full 1024-byte buffer, so 512 samples are appended to
    // got each time.
    in.OnBufferFilled = [&](uint8_t* b, int& size) {
        EXPECT_EQ(size, 1024);
        const int16_t* s = reinterpret_cast<const int16_t*>(b);
        got.insert(got.end(), s, s + size / 2);
        return true;
    };
    ASSERT_TRUE(in.Start()) << in.LastError();
    // 20 * 512 samples is 20 buffers, five turns of the default four-buffer ring.
    ASSERT_TRUE(RunUntil([&] { return got.size() >= 20 * 512; }));
    EXPECT_TRUE(in.Active());

    // A second start changes nothing.
    EXPECT_FALSE(in.Start());
    EXPECT_EQ(in.LastError(), "Wave Input device is already open");
    EXPECT_TRUE(in.IsOpen());

    in.StopWhenDrained();
    const size_t atStop = got.size();
    ASSERT_TRUE(RunUntil([&] { return !in.IsOpen(); }));
    EXPECT_EQ(got.size(), atStop) << "delivered after the stop";
    // The four buffers still in the ring at the stop come back without reaching the handler, so
    // Returned is expected to be Delivered plus the ring size.
    EXPECT_EQ(in.Returned(), in.Delivered() + 4);
    // OnStop is waited for on its own rather than assumed to have run when IsOpen turned false.
    ASSERT_TRUE(RunUntil([&] { return stops == 1; }));
    EXPECT_EQ(starts, 1);
    // Every buffer in order: the first samples of the input, none lost or repeated.
    ASSERT_GE(got.size(), 20u * 512);
    // got holds about 20 of the 86 buffers that 44100 samples make, so std::equal compares only
    // got's length against the start of input.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin()));

    // Open again: the device starts from its input once more.
    got.clear();
    ASSERT_TRUE(in.Start()) << in.LastError();
    ASSERT_TRUE(RunUntil([&] { return got.size() >= 4 * 512; }));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin()));
    // StopImmediately is expected to close without any event processing, since IsOpen is checked
    // on the very next line.
    in.StopImmediately();
    EXPECT_FALSE(in.IsOpen());
    EXPECT_FALSE(in.Active());
}

TEST_F(AudioInTest, HandlerAnsweringFalseDrainsTheRing) {
    const std::vector<int16_t> input = Ramp(44100);
    FeedCapture(input);
    TmAudioIn in;
    SmallMono(in);
    // Three buffers and a handler that always answers false: each queued buffer is still delivered
    // once before the device closes, giving three calls.
    in.SetNumBuffers(3);
    std::vector<int16_t> first;
    int calls = 0;
    in.OnBufferFilled = [&](uint8_t* b, int&) {
        ++calls;
        first.push_back(reinterpret_cast<const int16_t*>(b)[0]);
        return false;
    };
    ASSERT_TRUE(in.Start());
    ASSERT_TRUE(RunUntil([&] { return !in.IsOpen(); }));
    EXPECT_EQ(calls, 3);
    // Each delivery is the buffer the device filled, not the first one again.
    EXPECT_EQ(first, (std::vector<int16_t>{input[0], input[512], input[1024]}));
    EXPECT_TRUE(in.Start());
}

TEST_F(AudioInTest, DeviceThatCannotBeOpened) {
    // BreakCapture leaves the capture device unopenable, and the system's error text is expected
    // as LastError.
    BreakCapture();
    EXPECT_FALSE(WaveInDevicePresent());
    TmAudioIn in;
    EXPECT_FALSE(in.Start());
    EXPECT_EQ(in.LastError(), "No such file or directory");
    EXPECT_FALSE(in.IsOpen());
    // The feed is restored inside the test to check that WaveInDevicePresent follows it back.
    InstallCaptureFeed();
    EXPECT_TRUE(WaveInDevicePresent());
}

TEST_F(AudioInTest, StereoEightBitFormatReachesTheDevice) {
    std::vector<int16_t> input = Ramp(8192);
    FeedCapture(input);
    TmAudioIn in;
    in.SetFrameRate(8000);
    in.SetStereo(true);
    in.SetQuantization(8);
    // Stereo 8-bit frames are 2 bytes, so 600 is kept as is. The handler answers true after the
    // first buffer (600 bytes) and false after the second (1200).
    in.SetBufferSize(600);
    std::string got;
    in.OnBufferFilled = [&](uint8_t* b, int& size) {
        got.append(reinterpret_cast<const char*>(b), size_t(size));
        return got.size() < 1200;
    };
    ASSERT_TRUE(in.Start()) << in.LastError();
    ASSERT_TRUE(RunUntil([&] { return !in.IsOpen(); }));
    ASSERT_GE(got.size(), 1200u);
    // The delivered bytes are expected to be the feed's own first 1200 bytes, unchanged.
    EXPECT_EQ(std::memcmp(got.data(), input.data(), 1200), 0);
}
