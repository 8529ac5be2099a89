// The recording dialog on a capture device fed from a file: the WAV it writes, the MP3 it
// keeps, the names of recordings, the keys and the closing rules; and the sound chooser.
#include "ModalAnswer.h"
#include "SharedFolder.h"
#include "SoundCheck.h"
#include "SoundTestUtil.h"
#include "TestUtil.h"

#include "AMixer.h"
#include "C_VUMeter.h"
#include "CodePage.h"
#include "Files.h"
#include "frmBrowseSnd.h"
#include "frmSound.h"
#include "mAudioIO.h"
#include "mWave.h"
#include "pngSButton.h"
#include "xTale.h"
#include "MediaPlayer.h"
#include "frmMsgBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>

namespace {

// Bytes of a recording of that many seconds with its header.
int64_t RecordedBytes(double seconds) {
    // A 44-byte header plus 16-bit mono at 44100 Hz. For example, 1.0 s gives 44 + 88200 = 88244
    // bytes.
    return 44 + int64_t(seconds * 44100) * 2;
}

// The 16-bit samples after From bytes, 44 by default for the header. An odd trailing byte is
// dropped by the division. The file must hold at least From bytes.
std::vector<int16_t> Samples(const std::string& wav, size_t from = 44) {
    const std::string data = ReadAll(wav);
    std::vector<int16_t> s((data.size() - from) / 2);
    std::memcpy(s.data(), data.data() + from, s.size() * 2);
    return s;
}

class SoundDialogTest : public ::testing::Test {
  protected:
    // TempFolder and SoundFolder are pointed into a fresh folder for each test, and both folders
    // are created before any dialog is built.
    void SetUp() override {
        InstallCaptureFeed();
        TempFolder = dir / "VimbraTale/";
        SoundFolder = dir / "sound/";
        ForceDirectories(TempFolder);
        ForceDirectories(SoundFolder);
        CanRecord = true;
    }
    void TearDown() override {
        // TearDown empties the shared folders and turns recording off, so no later test uses this
        // test's folders.
        TempFolder.clear();
        SoundFolder.clear();
        CanRecord = false;
        // A string table that one test loads must not reach the next.
        LangStrings.Clear();
    }
    // Waits until the recording under way holds at least Bytes bytes.
    static bool WaitForRecorded(const TFormSound& d, int64_t bytes) {
        // Polls the size of the take under way, whose name FFileName already holds.
        return WaitUntil([&] { return FileSize(d.FFileName) >= bytes; });
    }
    // Records until the file holds at least Seconds of sound.
    static void Record(TFormSound& d, double seconds) {
        // The first click starts and the second stops. Seconds is a minimum, since the file grows
        // by whole buffers.
        d.btnRecord->Click();
        ASSERT_TRUE(d.Recording());
        EXPECT_TRUE(WaitForRecorded(d, RecordedBytes(seconds)));
        d.btnRecord->Click();
        EXPECT_FALSE(d.Recording());
    }

    TTempDir dir;
};

} // namespace

TEST_F(SoundDialogTest, RecordingGivesTheHeaderAndTheInputSamples) {
    // Six seconds of a ramp, so that the recording can be matched against a stretch of it below.
    const std::vector<int16_t> input = Ramp(6 * 44100);
    FeedCapture(input);
    TFormSound d(nullptr, nullptr);
    d.show();
    ASSERT_TRUE(d.AudioIn()->IsOpen()) << d.AudioIn()->LastError();
    // Waits for two delivered buffers, so that the input is running before the clock starts.
    ASSERT_TRUE(WaitUntil([&] { return d.AudioIn()->Delivered() >= 2; }));
    const auto started = Clock::now();
    Record(d, 1.0);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(d.FHasSound);
    EXPECT_EQ(ExtractFilePath(d.FFileName), TempFolder);
    EXPECT_EQ(ExtractFileExt(d.FFileName), ".wav");
    EXPECT_EQ(ExtractFileName(d.FFileName).size(), 16u); // yyMMddhhnnMM.wav
    EXPECT_TRUE(d.btnAccept->Enabled() && d.btnDelete->Enabled() && d.btnPlay->Enabled());
    // The meter goes on after the recording.
    EXPECT_TRUE(d.AudioIn()->IsOpen());

    const std::string wav = ReadAll(d.FFileName);
    const uint32_t length = uint32_t(wav.size());
    // The second waited for, and no faster than real time: the device has no clock, the input
    // keeps time (the ring may hold what came just before the start).
    ASSERT_GE(length, RecordedBytes(1.0));
    // At 88200 bytes a second, the sound recorded may not exceed the elapsed time plus 0.5 s of
    // slack.
    ASSERT_LT((length - 44) / 88200.0, elapsed + 0.5);
    // 8192-byte buffers, as the 44 + 8192 waits below also assume.
    EXPECT_EQ((length - 44) % 8192, 0u) << "whole buffers";
    // Both size fields are little-endian and are computed from the file's length, around a fixed
    // middle part. For example, a length of 88244 gives a RIFF size of 88236 and a data size of
    // 88200.
    const std::string header =
        "RIFF" +
        std::string{char((length - 8) & 0xFF), char((length - 8) >> 8 & 0xFF),
                    char((length - 8) >> 16 & 0xFF), char((length - 8) >> 24)} +
        std::string("WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0"
                    "\x02\0\x10\0data",
                    32) +
        std::string{char((length - 44) & 0xFF), char((length - 44) >> 8 & 0xFF),
                    char((length - 44) >> 16 & 0xFF), char((length - 44) >> 24)};
    EXPECT_EQ(wav.substr(0, 44), header);

    // The samples are one unbroken stretch of the input.
    const std::vector<int16_t> got = Samples(d.FFileName);
    // The first recorded sample is searched for only among the first 65536 input samples.
    const auto start = std::find(input.begin(), input.begin() + 65536, got[0]) - input.begin();
    // The recorded stretch must end within the input.
    ASSERT_LT(start + got.size(), input.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin() + start));

    TmWave w;
    w.SetFileName(d.FFileName);
    // 0 is what the tests take as a header that reads.
    ASSERT_EQ(w.ReadHeader(), 0);
    EXPECT_EQ(w.Wavemode(), wmMono16);
    EXPECT_EQ(w.DataSize, int(length - 44));

    // Accepting converts it: the MP3 stays, the WAV goes.
    const std::string wavName = d.FFileName;
    d.btnAccept->Click();
    EXPECT_EQ(d.result(), mrSoundAccept);
    EXPECT_FALSE(FileExists(wavName));
    EXPECT_EQ(d.FFileName, ChangeFileExt(wavName, ".mp3"));
    const TDecoded mp3 = DecodeMp3(d.FFileName);
    ASSERT_TRUE(mp3.Ok);
    EXPECT_EQ(mp3.Channels, 1);
    EXPECT_EQ(mp3.Rate, 44100);
    // Less the codec's delay (no tag frame tells it), within one frame.
    EXPECT_NEAR(double(mp3.Frames()) - 1105, double(got.size()), 1152.0);
    EXPECT_FALSE(StartsWithTagFrame(d.FFileName));
}

TEST_F(SoundDialogTest, RecordingNamesKeepSoundsTheTaleUses) {
    FeedCapture(std::vector<int16_t>(20 * 44100, 1000));
    std::string first;
    {
        TFormSound d(nullptr, nullptr);
        d.show();
        Record(d, 0.3);
        const std::string once = d.FFileName;
        // A second recording in the same dialog and minute takes the same file again.
        Record(d, 0.3);
        // The first ten characters of the name cover up to the minute. Only two takes in the same
        // minute must share the name, so a minute boundary between them skips the check.
        if (ExtractFileName(once).substr(0, 10) == ExtractFileName(d.FFileName).substr(0, 10)) {
            EXPECT_EQ(d.FFileName, once);
        }
        d.btnAccept->Click();
        first = d.FFileName;
    }
    // A second dialog, after the first was destroyed with its sound accepted.
    TFormSound d(nullptr, nullptr);
    d.show();
    Record(d, 0.3);
    d.btnAccept->Click();
    // Both sounds stay, under plain names of their own.
    EXPECT_NE(d.FFileName, first);
    EXPECT_TRUE(FileExists(first));
    EXPECT_TRUE(FileExists(d.FFileName));
    // IsPlainFileName is a helper of the test library; here it checks the second accepted name.
    EXPECT_TRUE(IsPlainFileName(ExtractFileName(d.FFileName)));
    EXPECT_TRUE(DecodeMp3(first).Ok);
    EXPECT_TRUE(DecodeMp3(d.FFileName).Ok);
}

TEST_F(SoundDialogTest, EscapeKeepsTheRecordingAndTheCloseButtonDeletesIt) {
    FeedCapture(std::vector<int16_t>(20 * 44100, 1000));
    {
        TFormSound d(nullptr, nullptr);
        d.show();
        d.btnRecord->Click();
        // At least one buffer written beyond the header.
        ASSERT_TRUE(WaitForRecorded(d, 44 + 8192));
        PressKey(&d, Qt::Key_Escape);
        // Esc gives result 2, stops the recording and keeps what it wrote.
        EXPECT_EQ(d.result(), 2);
        EXPECT_FALSE(d.Recording());
        EXPECT_GE(FileSize(d.FFileName), 44 + 8192);
    }
    TFormSound d(nullptr, nullptr);
    d.show();
    d.btnRecord->Click();
    ASSERT_TRUE(WaitForRecorded(d, 44 + 8192));
    const std::string name = d.FFileName;
    // The window's close button removes the take in progress.
    d.close();
    EXPECT_FALSE(FileExists(name));
    EXPECT_FALSE(d.Recording());
}

TEST_F(SoundDialogTest, DeviceThatCannotBeOpened) {
    BreakCapture();
    TFormSound d(nullptr, nullptr);
    d.show();
    EXPECT_FALSE(d.AudioIn()->IsOpen());
    // The open error is reported as the text of ENOENT.
    EXPECT_EQ(d.AudioIn()->LastError(), "No such file or directory");
    // The dialog itself goes on: a recording gets no data, only its header.
    d.btnRecord->Click();
    ASSERT_TRUE(d.Recording());
    d.btnRecord->Click();
    // Only the header was written, and ReadHeader still accepts it with a data size of 0.
    EXPECT_EQ(FileSize(d.FFileName), 44);
    TmWave w;
    w.SetFileName(d.FFileName);
    EXPECT_EQ(w.ReadHeader(), 0);
    EXPECT_EQ(w.DataSize, 0);
    // No mixer here: the slider stays at 0.
    if (TxAudioMixer().MixerCount() == 0) {
        EXPECT_EQ(d.trVol->value(), 0);
    }
}

TEST_F(SoundDialogTest, MeterLevelsFlagsAndDelete) {
    TFormSound d(nullptr, nullptr);
    std::vector<int16_t> buf(4096, 0);
    // 4096 silent samples make 8192 bytes.
    int size = 8192;
    EXPECT_TRUE(d.AudioBufferFilled(reinterpret_cast<uint8_t*>(buf.data()), size));
    EXPECT_EQ(d.VUMeter().Position, -81); // 40 log10(1 / 32768) + 100
    buf[100] = -32768;
    d.AudioBufferFilled(reinterpret_cast<uint8_t*>(buf.data()), size);
    // One full-scale sample among zeros gives 100, so the level follows the peak of the buffer,
    // not its average.
    EXPECT_EQ(d.VUMeter().Position, 100);
    buf[100] = 3277; // a tenth of full scale: 60
    d.AudioBufferFilled(reinterpret_cast<uint8_t*>(buf.data()), size);
    // 40 × log10(3277 / 32768) + 100 = 40 × (-1) + 100 = 60.
    EXPECT_EQ(d.VUMeter().Position, 60);

    // Only the low five bits are kept. For example, 0xE4 reads back as 0x04 and 0xFF as 0x1F.
    for (TSoundFlags f : {0x00, 0x01, 0x12, 0x1F, 0xFF, 0xE4}) {
        d.SetSoundFlags(TSoundFlags(f));
        EXPECT_EQ(d.GetSoundFlags(), f & 0x1F) << int(f);
    }
    d.FFileName = TempFolder + "x.mp3";
    // Delete clears the name and answers mrSoundDelete even though x.mp3 does not exist.
    d.btnDeleteClick();
    EXPECT_EQ(d.result(), mrSoundDelete);
    EXPECT_TRUE(d.FFileName.empty());
}

TEST_F(SoundDialogTest, OpenCopiesFromTheSoundFolderAndAcceptConvertsAWav) {
    WriteAll(SoundFolder + "bell.wav", MakeWav({22050, 2, 16, 0.5, ""}));
    WriteAll(SoundFolder + "gong.mp3", MakeMp3(44100, 1, 0.3));
    TFormSound d(nullptr, nullptr);
    d.FFileName = TempFolder + "p1.mp3";
    d.show();
    // A name alone does not enable Accept while FHasSound is false.
    EXPECT_FALSE(d.btnAccept->Enabled());
    // The answer is registered before the chooser opens modally inside btnOpenClick. Row 0 is
    // "bell" because captions are sorted.
    AnswerModal([](QDialog* dialog) {
        auto* chooser = qobject_cast<TFormSndBrowse*>(dialog);
        ASSERT_TRUE(chooser);
        ASSERT_EQ(chooser->LV->count(), 2);
        chooser->LV->setCurrentRow(0); // "bell", the WAV
        QTest::keyClick(chooser->LV, Qt::Key_Return);
    });
    d.btnOpenClick();
    // Open copies the chosen file into the work folder under its own name.
    EXPECT_EQ(d.FFileName, TempFolder + "bell.wav");
    EXPECT_TRUE(d.FHasSound);
    EXPECT_EQ(ReadAll(d.FFileName), ReadAll(SoundFolder + "bell.wav"));
    d.btnAccept->Click();
    EXPECT_EQ(d.result(), mrSoundAccept);
    EXPECT_EQ(d.FFileName, TempFolder + "bell.mp3");
    EXPECT_FALSE(FileExists(TempFolder + "bell.wav"));
    // The copy is converted, while the original in the sound folder stays.
    EXPECT_TRUE(FileExists(SoundFolder + "bell.wav"));
    const TDecoded mp3 = DecodeMp3(d.FFileName);
    ASSERT_TRUE(mp3.Ok);
    EXPECT_EQ(mp3.Channels, 2);
    // The conversion keeps two channels and the rate of 22050 Hz.
    EXPECT_EQ(mp3.Rate, 22050);

    // A file that lies elsewhere is copied by Accept; an MP3 is kept as it is.
    TFormSound e(nullptr, nullptr);
    // A sound outside the work folder is copied by Accept, and an MP3 keeps its bytes.
    e.FFileName = SoundFolder + "gong.mp3";
    e.FHasSound = true;
    e.show();
    e.btnAccept->Click();
    EXPECT_EQ(e.FFileName, TempFolder + "gong.mp3");
    EXPECT_EQ(ReadAll(e.FFileName), ReadAll(SoundFolder + "gong.mp3"));
}

TEST_F(SoundDialogTest, ExecutePlacesTheDialogAndHandsBackTheSound) {
    const QRect area(0, 0, 1920, 1040);
    struct TCase {
        QPoint At, TopLeft;
    } cases[] = {{{960, 520}, {790, 400}},
                 {{1900, 500}, {1580, 380}},
                 {{10, 10}, {0, 0}},
                 {{960, 1030}, {790, 800}}};
    // Each case is a 340×240 dialog centred on At and then kept inside the area. At (960,520) it
    // lands at 960 − 170 = 790 and 520 − 120 = 400. At (1900,500) it is pushed to 1920 − 340 =
    // 1580. At (10,10) it is clamped to 0,0. At (960,1030) it is pushed up to 1040 − 240 = 800.
    for (const TCase& c : cases)
        EXPECT_EQ(PlaceSoundDialog(QSize(340, 240), c.At, area).topLeft(), c.TopLeft) << c.At.x();

    WriteAll(SoundFolder + "gong.mp3", MakeMp3(44100, 1, 0.3));
    // The page's sound "s1" already lies in the work folder as s1.mp3.
    CopyFile(SoundFolder + "gong.mp3", TempFolder + "s1.mp3", false);
    std::string name = "s1";
    TSoundFlags flags = sfLoop;
    AnswerModal([](QDialog* dialog) {
        auto* d = qobject_cast<TFormSound*>(dialog);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->FHasSound);
        EXPECT_TRUE(d->cbLoop->isChecked());
        d->cbAutoPlay->setChecked(true);
        d->btnAccept->Click();
    });
    // 1 means accepted. The name stays "s1" and the flags gain the box checked in the dialog.
    EXPECT_EQ(ExecuteSoundDialog(nullptr, nullptr, name, flags, QPoint(300, 300)), 1);
    EXPECT_EQ(name, "s1");
    EXPECT_EQ(flags, sfLoop | sfAutoPlay);

    // Esc: nothing changes.
    AnswerModal([](QDialog* dialog) { PressKey(dialog, Qt::Key_Escape); });
    std::string none = "p4";
    TSoundFlags f = 3;
    // 2 means cancelled, and neither the name nor the flags are touched.
    EXPECT_EQ(ExecuteSoundDialog(nullptr, nullptr, none, f, QPoint(300, 300)), 2);
    EXPECT_EQ(none, "p4");
    EXPECT_EQ(f, 3);
}

class SoundChooserTest : public SoundDialogTest {
  protected:
    void SetUp() override {
        SoundDialogTest::SetUp();
        // Set for every chooser test and removed in TearDown before the base fixture's teardown,
        // in reverse order.
        setenv("VIMBRA_ALSA_DEVICE", "null", 1);
    }
    void TearDown() override {
        unsetenv("VIMBRA_ALSA_DEVICE");
        SoundDialogTest::TearDown();
    }
};

TEST_F(SoundChooserTest, ListsMp3AndWavFilesAndPlaysTheSelection) {
    {
        TFormSndBrowse empty;
        // An empty sound folder lists nothing.
        empty.FillList();
        EXPECT_EQ(empty.LV->count(), 0);
    }
    WriteAll(SoundFolder + "a.mp3", MakeMp3(44100, 1, 2.0));
    WriteAll(SoundFolder + "a.wav", MakeWav({22050, 1, 16, 2.0, ""}));
    // A hidden file with a capital extension is listed. The text file and the directory named
    // folder.mp3 are not. The read-only WAV is listed.
    WriteAll(SoundFolder + ".hidden.MP3", MakeMp3(44100, 1, 0.2));
    WriteAll(SoundFolder + "readme.txt", "x");
    ForceDirectories(SoundFolder + "folder.mp3");
    SetReadOnly(SoundFolder + "a.wav", true);
    TFormSndBrowse b;
    b.FillList();
    ASSERT_EQ(b.LV->count(), 3);
    // Captions drop the extension, and ".hidden" sorts first.
    EXPECT_EQ(b.LV->item(0)->text(), ".hidden");
    EXPECT_EQ(b.LV->item(1)->text(), "a");
    EXPECT_EQ(b.LV->item(2)->text(), "a");
    EXPECT_TRUE(b.FileName().empty());
    // Both rows read "a". The test does not fix which row is which file, so either name is
    // accepted.
    for (int row : {1, 2}) {
        b.LV->setCurrentRow(row);
        const std::string file = b.LabelFile->text().toStdString();
        EXPECT_TRUE(file == "a.mp3" || file == "a.wav") << file;
        EXPECT_EQ(b.FileName(), SoundFolder + file);
        EXPECT_EQ(b.MP->FileName(), b.FileName());
        EXPECT_EQ(b.MP->Mode(), mpPlaying);
    }
    // Role UserRole + 1 tells the kind apart; Choose below reads it as 1 for a WAV and 0 for an
    // MP3.
    EXPECT_NE(b.LV->item(1)->data(Qt::UserRole + 1), b.LV->item(2)->data(Qt::UserRole + 1));
    // Esc while it plays: cancel.
    EXPECT_TRUE(b.LVKeyPress(Qt::Key_Escape));
    EXPECT_EQ(b.result(), 2);
}

TEST_F(SoundChooserTest, EnterOrDoubleClickWithoutSelectionIsOk) {
    WriteAll(SoundFolder + "a.mp3", MakeMp3(44100, 1, 0.2));
    // Key 0 stands for a double click through LVDblClick.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), 0}) {
        TFormSndBrowse b;
        b.FillList();
        AnswerModal([key](QDialog* dialog) {
            auto* chooser = static_cast<TFormSndBrowse*>(dialog);
            if (key)
                QTest::keyClick(chooser->LV, Qt::Key(key));
            else
                chooser->LVDblClick();
        });
        // With nothing selected, OK still ends the chooser with 1 and an empty name.
        EXPECT_EQ(b.exec(), 1);
        EXPECT_TRUE(b.FileName().empty());
    }
}

TEST_F(SoundDialogTest, LayoutOfTheRecorder) {
    TFormSound d(nullptr, nullptr);
    EXPECT_EQ(d.size(), QSize(340, 240));
    struct TCase {
        const char* Name;
        QWidget* Control;
        int Left, Top, Width, Height; // -1: not fixed
    } cases[] = {
        {"btnRecord", d.btnRecord, 5, -1, 60, 50},   {"btnOpen", d.btnOpen, 68, -1, 65, 50},
        {"btnPlay", d.btnPlay, 136, -1, 60, 50},     {"btnAccept", d.btnAccept, 209, -1, 60, 50},
        {"btnDelete", d.btnDelete, 270, -1, 60, 50}, {"pb", d.pb, 10, 65, 319, 12},
        {"Bevel1", d.Bevel1, -1, 128, -1, -1},       {"cbAutoPlay", d.cbAutoPlay, 20, 135, -1, -1},
        {"cbLoop", d.cbLoop, 20, 155, -1, -1},       {"cbNoBreak", d.cbNoBreak, 20, 175, -1, -1},
        {"cbRestartable", d.cbRestartable, 20, 195, -1, -1},
        {"cbChgPage", d.cbChgPage, 20, 215, -1, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Only the fields that are not -1 are compared, so positions that the layout leaves free
        // are not tested.
        const QRect g = c.Control->geometry();
        if (c.Left >= 0) {
            EXPECT_EQ(g.left(), c.Left);
        }
        if (c.Top >= 0) {
            EXPECT_EQ(g.top(), c.Top);
        }
        if (c.Width >= 0) {
            EXPECT_EQ(g.width(), c.Width);
        }
        if (c.Height >= 0) {
            EXPECT_EQ(g.height(), c.Height);
        }
    }
}

TEST_F(SoundDialogTest, TheCloseButtonIsTheUsualCancel) {
    WriteAll(TempFolder + "s1.mp3", MakeMp3(44100, 1, 0.3));
    std::string name = "s1";
    TSoundFlags flags = sfLoop;
    AnswerModal([](QDialog* dialog) {
        auto* d = qobject_cast<TFormSound*>(dialog);
        ASSERT_TRUE(d);
        d->cbAutoPlay->setChecked(true);
        d->close();
    });
    // The close button answers 2 like Esc. The box checked in the dialog is dropped, so the flags
    // stay sfLoop.
    EXPECT_EQ(ExecuteSoundDialog(nullptr, nullptr, name, flags, QPoint(300, 300)), 2);
    EXPECT_EQ(name, "s1");
    EXPECT_EQ(flags, sfLoop);
}

TEST_F(SoundChooserTest, DoubleClickAnywhereInTheListIsOk) {
    // An empty list: the double click lands on no item.
    for (bool withItem : {false, true}) {
        SCOPED_TRACE(withItem);
        if (withItem) WriteAll(SoundFolder + "a.mp3", MakeMp3(44100, 1, 0.2));
        TFormSndBrowse b;
        b.FillList();
        AnswerModal([](QDialog* dialog) {
            auto* chooser = static_cast<TFormSndBrowse*>(dialog);
            // The point lies below the list's items, so with one item too the double click misses
            // it.
            QTest::mouseDClick(chooser->LV->viewport(), Qt::LeftButton, {}, QPoint(300, 200));
        });
        EXPECT_EQ(b.exec(), 1);
        EXPECT_TRUE(b.FileName().empty());
    }
    // On an item that the first click selected: OK with that file.
    TFormSndBrowse b;
    b.FillList();
    AnswerModal([](QDialog* dialog) {
        auto* chooser = static_cast<TFormSndBrowse*>(dialog);
        const QPoint at = chooser->LV->visualItemRect(chooser->LV->item(0)).center();
        // The first click selects the item, so the double click on it ends with that file.
        QTest::mouseClick(chooser->LV->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(chooser->LV->viewport(), Qt::LeftButton, {}, at);
    });
    EXPECT_EQ(b.exec(), 1);
    EXPECT_EQ(b.FileName(), SoundFolder + "a.mp3");
}

TEST_F(SoundChooserTest, SortedByCaptionWithoutRegardToCase) {
    // Every file gets MP3 bytes, even under a .wav name. Only the captions matter for the sort,
    // which ignores case.
    for (const char* n : {"Cat.mp3", "bird.mp3", "apple.wav", "Dog.wav", "cow.mp3"})
        WriteAll(SoundFolder + n, MakeMp3(44100, 1, 0.1));
    TFormSndBrowse b;
    b.FillList();
    std::vector<std::string> captions;
    for (int i = 0; i < b.LV->count(); ++i)
        captions.push_back(b.LV->item(i)->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"apple", "bird", "Cat", "cow", "Dog"}));
}

TEST_F(SoundChooserTest, AFileWhoseExtensionIsInCapitalsIsPlayedAndTaken) {
    WriteAll(SoundFolder + "BELL.WAV", MakeWav({22050, 1, 16, 0.5, ""}));
    TFormSound d(nullptr, nullptr);
    d.show();
    AnswerModal([](QDialog* dialog) {
        auto* chooser = qobject_cast<TFormSndBrowse*>(dialog);
        ASSERT_TRUE(chooser);
        ASSERT_EQ(chooser->LV->count(), 1);
        chooser->LV->setCurrentRow(0);
        // The label shows the extension in lower case while the file on disk is BELL.WAV, and
        // FileName still names an existing file.
        EXPECT_EQ(chooser->LabelFile->text(), "BELL.wav");
        EXPECT_TRUE(FileExists(chooser->FileName()));
        EXPECT_EQ(chooser->MP->Mode(), mpPlaying);
        QTest::keyClick(chooser->LV, Qt::Key_Return);
    });
    d.btnOpenClick();
    ASSERT_TRUE(FileExists(d.FFileName));
    EXPECT_EQ(ReadAll(d.FFileName), ReadAll(SoundFolder + "BELL.WAV"));
    d.btnAccept->Click();
    EXPECT_EQ(d.result(), mrSoundAccept);
    // The accepted MP3 keeps the caption's capitals.
    EXPECT_EQ(d.FFileName, TempFolder + "BELL.mp3");
    EXPECT_TRUE(DecodeMp3(d.FFileName).Ok);
}

TEST_F(SoundChooserTest, CentredOnTheMainWindow) {
    QWidget main;
    main.setGeometry(100, 50, 1000, 700);
    main.show();
    TFormSound d(&main, nullptr);
    // The dialog is moved away from the main window's centre, so the check shows the chooser
    // centres on the main window and not on the dialog.
    d.move(600, 500);
    d.show();
    QPoint at;
    AnswerModal([&at](QDialog* dialog) {
        at = dialog->frameGeometry().center();
        dialog->reject();
    });
    d.btnOpenClick();
    const QPoint centre = main.frameGeometry().center();
    // The tolerances leave room for the difference between the two windows' frames.
    EXPECT_NEAR(at.x(), centre.x(), 12);
    EXPECT_NEAR(at.y(), centre.y(), 30);
}

namespace {

// Lets files of this process grow to Bytes only, as a full disk does; writes beyond fail
// (EFBIG) instead of ending the process.
class TFileSizeLimit {
  public:
    // SIGXFSZ is ignored, so a write past the limit fails with EFBIG instead of ending the
    // process. The limit covers every file the process writes, so the object must be scoped
    // tightly around the step under test.
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldSignal = signal(SIGXFSZ, SIG_IGN);
        rlimit r = FOld;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // Restores the old limit before the old handler, so no write between the two can raise the
    // signal.
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        signal(SIGXFSZ, FOldSignal);
    }

  private:
    rlimit FOld{};
    sighandler_t FOldSignal;
};

// The texts of a message box.
std::string BoxText(QDialog* box) {
    // The texts of all labels, one per line, for substring checks.
    std::string text;
    for (QLabel* l : box->findChildren<QLabel*>())
        text += l->text().toStdString() + "\n";
    return text;
}

// Answers the next message box: keeps its text in Text and presses its button.
void AnswerBox(std::string* text) {
    AnswerModal([text](QDialog* box) {
        // The answer must be the program's own message box.
        EXPECT_TRUE(qobject_cast<TMsgDialog*>(box)) << box->metaObject()->className();
        *text = BoxText(box);
        box->accept();
    });
}

// Gives D the WAV file Wav as its sound and presses OK: the text of the box that answers.
std::string AcceptWav(TFormSound& d, const std::string& wav) {
    // With a sound already set, Accept goes straight to converting Wav. The box is answered before
    // the click, since the click only returns after the box closes.
    d.FFileName = wav;
    d.FHasSound = true;
    d.show();
    std::string text;
    AnswerBox(&text);
    QTest::mouseClick(d.btnAccept, Qt::LeftButton);
    return text;
}

// Chooses the sound Caption (an MP3, or a WAV when Wave is set) in the chooser that Open
// shows; then AfterChoice runs, before the chooser has closed.
void Choose(const std::string& caption, bool wave, std::function<void()> afterChoice = {}) {
    // Captured by value, because the lambda runs later, once Open shows the chooser. If several
    // rows match, the last one stays selected.
    AnswerModal([=](QDialog* dialog) {
        auto* chooser = qobject_cast<TFormSndBrowse*>(dialog);
        ASSERT_TRUE(chooser);
        for (int i = 0; i < chooser->LV->count(); ++i) {
            const QListWidgetItem* item = chooser->LV->item(i);
            if (item->text().toStdString() == caption &&
                item->data(Qt::UserRole + 1).toInt() == (wave ? 1 : 0))
                chooser->LV->setCurrentRow(i);
        }
        // A selected row must give a file name.
        EXPECT_FALSE(chooser->FileName().empty()) << caption;
        if (afterChoice) afterChoice();
        QTest::keyClick(chooser->LV, Qt::Key_Return);
    });
}

} // namespace

TEST_F(SoundDialogTest, WhileAcceptConvertsNoOtherCommandStarts) {
    // Pressed again and again while the conversion and its waits run.
    struct TCase {
        const char* Name;
        std::function<void(TFormSound&)> Press;
    } cases[] = {
        {"Accept", [](TFormSound& d) { QTest::mouseClick(d.btnAccept, Qt::LeftButton); }},
        {"Delete", [](TFormSound& d) { QTest::mouseClick(d.btnDelete, Qt::LeftButton); }},
        {"Record", [](TFormSound& d) { QTest::mouseClick(d.btnRecord, Qt::LeftButton); }},
        {"Open", [](TFormSound& d) { QTest::mouseClick(d.btnOpen, Qt::LeftButton); }},
        {"Esc", [](TFormSound& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close button", [](TFormSound& d) { d.close(); }},
    };
    FeedCapture(std::vector<int16_t>(20 * 44100, 1000));
    WriteAll(SoundFolder + "gong.mp3", MakeMp3(44100, 1, 0.3));
    const std::string tone = MakeWav({44100, 1, 16, 1.0, ""});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string wav = TempFolder + "take.wav";
        WriteAll(wav, tone);
        TFormSound d(nullptr, nullptr);
        d.FFileName = wav;
        d.FHasSound = true;
        d.show();
        int presses = 0;
        bool chooserShown = false;
        QTimer press, chooser;
        QObject::connect(&press, &QTimer::timeout, [&] {
            // Presses only while the dialog is shown and no modal window, whether a box or the
            // chooser, is open. The presses therefore land on the dialog during the conversion's
            // waits.
            if (!d.isVisible() || QApplication::activeModalWidget()) return;
            ++presses;
            c.Press(d);
        });
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            // Any chooser that opens is recorded and rejected, so an Open that slipped through
            // cannot block the test.
            if (auto* b = qobject_cast<TFormSndBrowse*>(QApplication::activeModalWidget())) {
                chooserShown = true;
                b->reject();
            }
        });
        press.start(80);
        chooser.start(10);
        // The click returns only after Accept's whole handling. The timers fire inside the event
        // processing that happens during it.
        QTest::mouseClick(d.btnAccept, Qt::LeftButton);
        press.stop();
        chooser.stop();
        // More than three presses show that events really were processed during the conversion.
        EXPECT_GT(presses, 3);
        EXPECT_FALSE(chooserShown);
        EXPECT_FALSE(d.Recording());
        // The first Accept's result: the MP3 of the take, the WAV gone.
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), mrSoundAccept);
        EXPECT_EQ(d.FFileName, TempFolder + "take.mp3");
        EXPECT_FALSE(FileExists(wav));
        const TDecoded mp3 = DecodeMp3(TempFolder + "take.mp3");
        ASSERT_TRUE(mp3.Ok);
        // The take is 1 s at 44100 Hz, within one frame.
        EXPECT_NEAR(double(mp3.Frames()) - CodecDelay, 44100.0, 1152.0);
    }
}

TEST_F(SoundDialogTest, ACopyThatFailsSaysWhyAndKeepsTheDialogAsItWas) {
    WriteAll(SoundFolder + "bell.wav", MakeWav({22050, 1, 16, 0.5, ""}));
    WriteAll(SoundFolder + "gong.mp3", MakeMp3(44100, 1, 0.5));
    TFormSound d(nullptr, nullptr);
    d.show();
    ASSERT_FALSE(d.btnAccept->Enabled());
    std::string text;
    {
        // 1000 bytes is far below bell.wav (0.5 s of 22050 Hz mono, about 22 KB), so the copy
        // fails. The limit ends before the asserts.
        TFileSizeLimit full(1000);
        // The box is answered from inside the chooser's answer, so that it is registered for the
        // error box that follows the chooser.
        Choose("bell", true, [&text] { AnswerBox(&text); });
        QTest::mouseClick(d.btnOpen, Qt::LeftButton);
    }
    EXPECT_NE(text.find(SoundFolder + "bell.wav"), std::string::npos) << text;
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.FHasSound);
    EXPECT_TRUE(d.FFileName.empty());
    EXPECT_FALSE(d.btnAccept->Enabled());
    // The partly written copy is removed.
    EXPECT_TRUE(FindFiles(TempFolder, "*").empty()) << "nothing half-copied";

    // Accept copying a sound that lies elsewhere: the same.
    TFormSound e(nullptr, nullptr);
    e.FFileName = SoundFolder + "gong.mp3";
    e.FHasSound = true;
    e.show();
    text.clear();
    {
        TFileSizeLimit full(1000);
        AnswerBox(&text);
        QTest::mouseClick(e.btnAccept, Qt::LeftButton);
    }
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_TRUE(e.isVisible());
    // A failed copy leaves the name pointing at the original.
    EXPECT_EQ(e.FFileName, SoundFolder + "gong.mp3");
    EXPECT_TRUE(FindFiles(TempFolder, "*").empty());
}

TEST_F(SoundDialogTest, AChosenSoundNeverReplacesAnotherOfTheSameName) {
    const std::string bark = MakeMp3(44100, 1, 0.3), howl = MakeMp3(22050, 1, 0.5);
    const std::string meow = MakeMp3(44100, 1, 0.2);
    WriteAll(TempFolder + "dog.mp3", bark); // a page carries "dog" already
    // The work folder holds "dog" and "CAT"; the sound folder holds names that match them without
    // regard to case.
    WriteAll(TempFolder + "CAT.mp3", meow);
    WriteAll(SoundFolder + "Dog.mp3", howl);
    WriteAll(SoundFolder + "cat.mp3", meow);
    WriteAll(SoundFolder + "dog.wav", MakeWav({22050, 1, 16, 0.4, ""}));
    struct TCase {
        const char* Caption;
        bool Wave;
        std::string Kept; // in the work folder after Accept
    } cases[] = {
        {"Dog", false, "Dog_2.mp3"},  // other bytes: the next free name
        {"cat", false, "CAT.mp3"},    // the same bytes: the same name
        {"dog", true, "dog_3.mp3"},   // a WAV becomes an MP3 of the name
        {"Dog", false, "Dog_2.mp3"},  // the same bytes as the first choice
    };
    // The cases run in order and each sees the files the earlier ones left. The first "Dog" takes
    // Dog_2, so the WAV "dog" gets dog_3, and the last "Dog", with the same bytes as Dog_2, reuses
    // it.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kept);
        TFormSound d(nullptr, nullptr);
        d.show();
        Choose(c.Caption, c.Wave);
        QTest::mouseClick(d.btnOpen, Qt::LeftButton);
        ASSERT_TRUE(d.FHasSound);
        QTest::mouseClick(d.btnAccept, Qt::LeftButton);
        EXPECT_EQ(d.result(), mrSoundAccept);
        EXPECT_EQ(d.FFileName, TempFolder + c.Kept);
        // The existing sounds are never overwritten.
        EXPECT_EQ(ReadAll(TempFolder + "dog.mp3"), bark);
        EXPECT_EQ(ReadAll(TempFolder + "CAT.mp3"), meow);
    }
    EXPECT_EQ(ReadAll(TempFolder + "Dog_2.mp3"), howl);
    EXPECT_EQ(DecodeMp3(TempFolder + "dog_3.mp3").Rate, 22050);
}

TEST_F(SoundDialogTest, AFullDiskStopsTheRecordingAndKeepsWhatItHas) {
    FeedCapture(Tone(44100, 1, 20));
    TFormSound d(nullptr, nullptr);
    d.show();
    std::string text;
    bool upWhenTold = false;
    // 44 + 3 × 8192 + 100 = 24720 bytes: three whole buffers and part of a fourth.
    const int64_t limit = 44 + 3 * 8192 + 100;
    {
        TFileSizeLimit full{rlim_t(limit)};
        AnswerModal([&](QDialog* box) {
            text = BoxText(box);
            // When the box appears, the recording has already stopped, the button is up and the
            // meter reads 0.
            upWhenTold = !d.Recording() && !d.btnRecord->Down() && d.VUMeter().Position == 0;
            box->accept();
        });
        QTest::mouseClick(d.btnRecord, Qt::LeftButton);
        ASSERT_TRUE(d.Recording());
        EXPECT_TRUE(WaitUntil([&] { return !d.Recording() && !text.empty(); }));
    }
    EXPECT_TRUE(upWhenTold);
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_NE(text.find("kept"), std::string::npos) << text;
    EXPECT_NE(d.FLastError.find("File too large"), std::string::npos) << d.FLastError;
    // What was written before the disk filled up is a WAV of its own.
    EXPECT_EQ(FileSize(d.FFileName), limit);
    TmWave w;
    w.SetFileName(d.FFileName);
    ASSERT_EQ(w.ReadHeader(), 0);
    EXPECT_EQ(w.DataSize, limit - 44);
    EXPECT_TRUE(d.btnAccept->Enabled());

    // An Accept whose MP3 cannot be written leaves no MP3 and the WAV as it was.
    const std::string wav = d.FFileName, mp3 = ChangeFileExt(wav, ".mp3");
    text.clear();
    {
        // 100 bytes is too small for any MP3, while the WAV, which is only read, keeps its size.
        TFileSizeLimit full(100);
        AnswerBox(&text);
        QTest::mouseClick(d.btnAccept, Qt::LeftButton);
    }
    // Which file could not be written, and why.
    EXPECT_NE(text.find("Cannot write the sound file \"" + mp3 + "\": File too large"),
              std::string::npos)
        << text;
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(FileExists(mp3));
    EXPECT_EQ(FileSize(wav), limit);
    // Without the limit the same Accept succeeds.
    QTest::mouseClick(d.btnAccept, Qt::LeftButton);
    EXPECT_EQ(d.result(), mrSoundAccept);
    EXPECT_NEAR(ToneFrequency(DecodeMp3(mp3)), 440.0, 5.0);
}

TEST_F(SoundDialogTest, ADeviceThatFailsStopsTheRecordingAndSaysSo) {
    // The device fails after two seconds' worth of frames at 44100 Hz.
    FailCaptureAfter(2 * 44100);
    TFormSound d(nullptr, nullptr);
    d.show();
    ASSERT_TRUE(d.AudioIn()->IsOpen()) << d.AudioIn()->LastError();
    std::string text;
    AnswerBox(&text);
    QTest::mouseClick(d.btnRecord, Qt::LeftButton);
    ASSERT_TRUE(d.Recording());
    ASSERT_TRUE(WaitUntil([&] { return !d.Recording() && !text.empty(); }));
    EXPECT_NE(text.find("No such device"), std::string::npos) << text;
    EXPECT_NE(text.find("kept"), std::string::npos) << text;
    EXPECT_NE(d.FLastError.find("No such device"), std::string::npos) << d.FLastError;
    EXPECT_NE(d.AudioIn()->LastError().find("No such device"), std::string::npos);
    EXPECT_FALSE(d.btnRecord->Down());
    EXPECT_EQ(d.VUMeter().Position, 0);
    EXPECT_FALSE(d.AudioIn()->IsOpen());
    // The take up to the failure: whole buffers of the tone, under the two seconds delivered.
    TmWave w;
    w.SetFileName(d.FFileName);
    ASSERT_EQ(w.ReadHeader(), 0);
    EXPECT_GT(w.DataSize, 8192);
    // At most 2 × 44100 × 2 = 176400 bytes, the two seconds delivered.
    EXPECT_LE(w.DataSize, 2 * 44100 * 2);
    QTest::mouseClick(d.btnAccept, Qt::LeftButton);
    EXPECT_EQ(d.result(), mrSoundAccept);
    EXPECT_NEAR(ToneFrequency(DecodeMp3(d.FFileName)), 440.0, 5.0);
}

// The wave input's own words come from the string table too.
TEST_F(SoundDialogTest, ADeviceFailureIsToldInTheInterfacesLanguage) {
    // A string table entry of the program's code page, with %s for the device's error; the box is
    // expected to show it in UTF-8.
    LangStrings.SetText("599d=A hangbemenet hib\xE1t jelzett: %s\r\n");
    FailCaptureAfter(44100);
    TFormSound d(nullptr, nullptr);
    d.show();
    ASSERT_TRUE(d.AudioIn()->IsOpen()) << d.AudioIn()->LastError();
    std::string text;
    AnswerBox(&text);
    QTest::mouseClick(d.btnRecord, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !d.Recording() && !text.empty(); }));
    // The device's error text is followed by a full stop.
    EXPECT_NE(text.find("A hangbemenet hib\u00E1t jelzett: No such device."), std::string::npos)
        << text;
}

TEST_F(SoundDialogTest, EveryWavTheChooserPlaysBecomesTheSameSound) {
    struct TCase {
        const char* Name;
        TWavSpec Wav;
        int Channels; // of the MP3
    } cases[] = {
        {"8-bit unsigned", {22050, 1, 8, 2.0, "", false, false}, 1},
        {"16-bit with a list chunk", {44100, 2, 16, 1.0, "LIST" + Le32(6) + "INFOab"}, 2},
        {"24-bit", {44100, 1, 24, 1.5, "", false, false}, 1},
        {"32-bit integer", {32000, 2, 32, 1.0, "", false, false}, 2},
        {"32-bit float", {44100, 1, 32, 1.0, "", true, false}, 1},
        {"64-bit float", {48000, 2, 64, 1.0, "", true, false}, 2},
        {"extensible PCM", {44100, 2, 24, 1.0, "", false, true}, 2},
        {"extensible float", {44100, 1, 32, 1.0, "", true, true}, 1},
        {"4 channels", {44100, 4, 16, 1.0, "", false, false}, 2},
        {"16-bit mono extensible", {44100, 1, 16, 1.0, "", false, true}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string wav = TempFolder + "kind.wav";
        WriteAll(wav, MakeWav(c.Wav));
        TFormSound d(nullptr, nullptr);
        d.FFileName = wav;
        d.FHasSound = true;
        d.show();
        QTest::mouseClick(d.btnAccept, Qt::LeftButton);
        ASSERT_EQ(d.result(), mrSoundAccept);
        EXPECT_FALSE(FileExists(wav));
        // No intermediate .pcm file is left behind.
        EXPECT_TRUE(FindFiles(TempFolder, "*.pcm").empty());
        const TDecoded mp3 = DecodeMp3(TempFolder + "kind.mp3");
        ASSERT_TRUE(mp3.Ok);
        // The encoder may choose a lower rate for two channels at 96 kbit/s.
        EXPECT_EQ(mp3.Channels, c.Channels);
        EXPECT_NEAR(double(mp3.Frames()) - CodecDelay, c.Wav.Seconds * mp3.Rate,
                    FrameSamples(mp3.Rate));
        for (int ch = 0; ch < mp3.Channels; ++ch)
            EXPECT_NEAR(ToneFrequency(mp3, ch), 440.0, 5.0) << "channel " << ch;
        DeleteFile(TempFolder + "kind.mp3");
    }
}

// A 16-bit mono WAV with the 44-byte header, its rate field Rate and Data as its sound.
std::string PlainWav(uint32_t rate, const std::string& data) {
    // 16-bit mono: a byte rate of rate × 2, a block align of 2 and a RIFF size of 36 + the data
    // size. Empty data gives 44 bytes with a RIFF size of 36.
    return "RIFF" + Le32(uint32_t(36 + data.size())) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) +
           Le32(rate) + Le32(rate * 2) + Le16(2) + Le16(16) + "data" +
           Le32(uint32_t(data.size())) + data;
}

TEST_F(SoundDialogTest, AWavThatCannotBeConvertedSaysWhyAndStays) {
    // 2000 bytes, that is 1000 samples.
    const std::string samples(2000, '\x10');
    struct TCase {
        const char* Name;
        std::string Wav, Reason;
    } cases[] = {
        {"empty data chunk", PlainWav(44100, ""), "it holds no sound data"},
        {"empty data chunk of 8-bit sound",
         "RIFF" + Le32(36) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(8000) +
             Le32(8000) + Le16(1) + Le16(8) + "data" + Le32(0),
         "it holds no sound data"},
        {"rate 0x80000000", PlainWav(0x80000000u, samples), "2147483648 samples per second"},
        {"rate 0xFFFFFFFF", PlainWav(0xFFFFFFFFu, samples), "4294967295 samples per second"},
        {"rate 1", PlainWav(1, samples), "rate of 1 samples per second"},
        {"rate 3", PlainWav(3, samples), "rate of 3 samples per second"},
        {"rate 999", PlainWav(999, samples), "rate of 999 samples per second"},
        {"rate 1 of 8-bit sound",
         "RIFF" + Le32(40) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(1) + Le32(1) +
             Le16(1) + Le16(8) + "data" + Le32(4) + "abcd",
         "rate of 1 samples per second"},
        {"compressed", "RIFF" + Le32(40) + "WAVEfmt " + Le32(16) + Le16(2) + Le16(1) +
                           Le32(8000) + Le32(4000) + Le16(256) + Le16(4) + "data" + Le32(4) +
                           "abcd",
         "compressed"},
        {"truncated", "RIFF" + Le32(4) + "WAVE", "no format chunk"},
        {"too short", "RIFF", "too short"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string wav = TempFolder + "odd.wav";
        WriteAll(wav, c.Wav);
        TFormSound d(nullptr, nullptr);
        const std::string text = AcceptWav(d, wav);
        EXPECT_NE(text.find("This WAV file cannot be converted: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
        EXPECT_TRUE(d.isVisible());
        // A refused WAV must stay byte for byte.
        EXPECT_EQ(ReadAll(wav), c.Wav);
        EXPECT_FALSE(FileExists(TempFolder + "odd.mp3"));
        EXPECT_TRUE(FindFiles(TempFolder, "*.pcm").empty());
    }
}

// The refusal and its reason, the WAV reader's too, are in the interface's language, in the
// recorder's box and in the chooser's line alike.
TEST_F(SoundDialogTest, AWavsRefusalIsInTheInterfacesLanguage) {
    // Entry numbers with %s and %d placeholders, in the program's code page.
    LangStrings.SetText("564=Ez a WAV f\xE1jl nem alak\xEDthat\xF3 \xE1t: %s.\r\n"
                        "594=nincs benne hangadat\r\n"
                        "596=a mintav\xE9teli frekvenci\xE1ja (m\xE1sodpercenk\xE9nt %d minta) "
                        "nem olyan, amelyet a k\xF3" "dol\xF3 fogad (%d \xE9s %d k\xF6z\xF6tt)\r\n"
                        "581=t\xFAl r\xF6vid\r\n"
                        "589=a hangja t\xF6m\xF6r\xEDtett (%d. form\xE1tum)\r\n");
    const struct {
        const char* Name;
        std::string Wav;
        const char* Text; // UTF-8
    } cases[] = {
        {"empty data chunk", PlainWav(44100, ""),
         "Ez a WAV f\u00E1jl nem alak\u00EDthat\u00F3 \u00E1t: nincs benne hangadat."},
        {"rate 3", PlainWav(3, std::string(200, '\0')),
         "\u00E1t: a mintav\u00E9teli frekvenci\u00E1ja (m\u00E1sodpercenk\u00E9nt 3 minta) nem "
         "olyan, amelyet a k\u00F3dol\u00F3 fogad (1000 \u00E9s 384000 k\u00F6z\u00F6tt)."},
        {"too short", "RIFF", "\u00E1t: t\u00FAl r\u00F6vid."},
        {"compressed",
         "RIFF" + Le32(40) + "WAVEfmt " + Le32(16) + Le16(2) + Le16(1) + Le32(8000) +
             Le32(4000) + Le16(256) + Le16(4) + "data" + Le32(4) + "abcd",
         "\u00E1t: a hangja t\u00F6m\u00F6r\u00EDtett (2. form\u00E1tum)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string wav = TempFolder + "odd.wav";
        WriteAll(wav, c.Wav);
        // WaveConversionProblem answers in the code page, so the text is converted to UTF-8 before
        // the search.
        EXPECT_NE(CpToUtf8(WaveConversionProblem(wav)).find(c.Text), std::string::npos)
            << WaveConversionProblem(wav);
        TFormSound d(nullptr, nullptr);
        const std::string text = AcceptWav(d, wav);
        EXPECT_NE(text.find(c.Text), std::string::npos) << text;
    }
}

// The rates next to those refused are converted.
TEST_F(SoundDialogTest, TheEncodersLowestAndHighestRatesAreConverted) {
    // rate / 5 samples of 2 bytes each is a fifth of a second of silence. For example, 384000 Hz
    // gives 153600 bytes.
    for (uint32_t rate : {1000u, 384000u}) {
        SCOPED_TRACE(rate);
        const std::string wav = TempFolder + "edge.wav";
        WriteAll(wav, PlainWav(rate, std::string(size_t(rate / 5) * 2, '\0')));
        TFormSound d(nullptr, nullptr);
        d.FFileName = wav;
        d.FHasSound = true;
        d.show();
        QTest::mouseClick(d.btnAccept, Qt::LeftButton);
        ASSERT_EQ(d.result(), mrSoundAccept);
        EXPECT_TRUE(DecodeMp3(TempFolder + "edge.mp3").Ok);
        DeleteFile(TempFolder + "edge.mp3");
    }
}

// The chooser tells at once why a WAV it shows cannot become the page's sound.
TEST_F(SoundChooserTest, AWavThatCannotBeConvertedSaysWhyWhenSelected) {
    WriteAll(SoundFolder + "good.wav", MakeWav({22050, 1, 16, 0.5, ""}));
    WriteAll(SoundFolder + "slow.wav", PlainWav(3, std::string(200, '\0')));
    WriteAll(SoundFolder + "empty.wav", PlainWav(22050, ""));
    TFormSndBrowse b;
    b.FillList();
    ASSERT_EQ(b.LV->count(), 3);
    for (int row = 0; row < 3; ++row) {
        b.LV->setCurrentRow(row);
        const std::string name = b.LV->item(row)->text().toStdString();
        const std::string label = b.LabelFile->text().toStdString();
        const std::string hint = b.LabelFile->toolTip().toStdString();
        SCOPED_TRACE(name);
        // The label begins with the file's name; for a refused WAV the reason follows.
        EXPECT_EQ(label.rfind(name + ".wav", 0), 0u) << label;
        EXPECT_EQ(b.FileName(), SoundFolder + name + ".wav");
        if (name == "good") {
            EXPECT_EQ(label, "good.wav");
            EXPECT_EQ(hint, "");
        } else {
            const char* reason = name == "slow" ? "rate of 3 samples per second"
                                                : "it holds no sound data";
            for (const std::string& text : {label, hint}) {
                EXPECT_NE(text.find("This WAV file cannot be converted: "), std::string::npos)
                    << text;
                EXPECT_NE(text.find(reason), std::string::npos) << text;
            }
        }
    }
}

TEST_F(SoundDialogTest, PlacedWithItsFrameInsideTheWorkArea) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    struct TCase {
        QPoint At;
        bool Right, Bottom; // flush with that edge
    } cases[] = {{area.bottomRight(), true, true},
                 {area.center(), false, false},
                 {QPoint(area.center().x(), area.bottom() - 10), false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.At.x());
        QRect frame, inner;
        AnswerModal([&](QDialog* d) {
            frame = d->frameGeometry();
            inner = d->geometry();
            d->reject();
        });
        std::string name;
        TSoundFlags flags = 0;
        ExecuteSoundDialog(nullptr, nullptr, name, flags, c.At);
        ASSERT_FALSE(frame.isNull());
        // The test needs a platform that draws a frame around the dialog, which the placement must
        // take into account.
        EXPECT_NE(frame, inner) << "the platform draws no frame";
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " "
                                          << frame.width() << "x" << frame.height();
        // A point at or near an edge must bring the frame flush with it; otherwise the frame's
        // centre is the point within 1 pixel.
        if (c.Right) {
            EXPECT_EQ(frame.right(), area.right());
        } else {
            EXPECT_NEAR(frame.center().x(), c.At.x(), 1);
        }
        if (c.Bottom) {
            EXPECT_EQ(frame.bottom(), area.bottom());
        } else {
            EXPECT_NEAR(frame.center().y(), c.At.y(), 1);
        }
    }
}

// A sound folder shared by every user, into which another pupil has put a named pipe and links
// to devices under sounds' names: another user's chooser lists only the sound, plays it, and
// answers at once; the player refuses the pipe by name at once too.
TEST_F(SoundChooserTest, WhatIsNotAFileInASharedFolderHoldsNothing) {
    const std::string second = SecondRunValue("VIMBRA_SHARED_SOUNDS");
    // On the first run the variable is empty: the folder is planted and the test runs again as
    // another user, with the shared folder passed in the variable.
    if (second.empty()) {
        const std::string shared = dir / "shared/";
        PlantNonFiles(shared, {"Pipe.mp3", "Zero.wav", "Tty.mp3"});
        WriteAll(shared + "bell.mp3", MakeMp3(44100, 1, 0.5));
        GiveToPlanter(shared + "bell.mp3");
        RunAgainAsAnotherUser(shared, "VIMBRA_SHARED_SOUNDS", shared, 120);
        return;
    }
    SoundFolder = second;
    TFormSndBrowse b;
    b.FillList();
    // Only the real sound is listed.
    ASSERT_EQ(b.LV->count(), 1);
    EXPECT_EQ(b.LV->item(0)->text(), "bell");
    b.LV->setCurrentRow(0);
    EXPECT_EQ(b.MP->Mode(), mpPlaying);
    TMediaPlayer mp;
    for (const char* name : {"Pipe.mp3", "Zero.wav", "Tty.mp3"}) {
        mp.SetFileName(SoundFolder + name);
        // Each non-file must make Open throw, whatever its name claims.
        EXPECT_ANY_THROW(mp.Open()) << name;
    }
    AnswerModal([](QDialog* dialog) {
        QTest::keyClick(static_cast<TFormSndBrowse*>(dialog)->LV, Qt::Key_Escape);
    });
    EXPECT_EQ(b.exec(), 2);
}
