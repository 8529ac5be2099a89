// The recording dialog on a capture device fed from a file: the WAV it writes, the MP3 it
// keeps, the names of recordings, the keys and the closing rules; and the sound chooser.
#include "ModalAnswer.h"
#include "SoundCheck.h"
#include "SoundTestUtil.h"
#include "TestUtil.h"

#include "AMixer.h"
#include "C_VUMeter.h"
#include "Files.h"
#include "frmBrowseSnd.h"
#include "frmSound.h"
#include "mAudioIO.h"
#include "mWave.h"
#include "pngSButton.h"
#include "xTale.h"
#include "MediaPlayer.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

// Bytes of a recording of that many seconds with its header.
int64_t RecordedBytes(double seconds) {
    return 44 + int64_t(seconds * 44100) * 2;
}

std::vector<int16_t> Samples(const std::string& wav, size_t from = 44) {
    const std::string data = ReadAll(wav);
    std::vector<int16_t> s((data.size() - from) / 2);
    std::memcpy(s.data(), data.data() + from, s.size() * 2);
    return s;
}

class SoundDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallCaptureFeed();
        TempFolder = dir / "VimbraTale/";
        SoundFolder = dir / "sound/";
        ForceDirectories(TempFolder);
        ForceDirectories(SoundFolder);
        CanRecord = true;
    }
    void TearDown() override {
        TempFolder.clear();
        SoundFolder.clear();
        CanRecord = false;
    }
    // Waits until the recording under way holds at least Bytes bytes.
    static bool WaitForRecorded(const TFormSound& d, int64_t bytes) {
        return WaitUntil([&] { return FileSize(d.FFileName) >= bytes; });
    }
    // Records until the file holds at least Seconds of sound.
    static void Record(TFormSound& d, double seconds) {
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
    const std::vector<int16_t> input = Ramp(6 * 44100);
    FeedCapture(input);
    TFormSound d(nullptr, nullptr);
    d.show();
    ASSERT_TRUE(d.AudioIn()->IsOpen()) << d.AudioIn()->LastError();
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
    ASSERT_LT((length - 44) / 88200.0, elapsed + 0.5);
    EXPECT_EQ((length - 44) % 8192, 0u) << "whole buffers";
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
    const auto start = std::find(input.begin(), input.begin() + 65536, got[0]) - input.begin();
    ASSERT_LT(start + got.size(), input.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin() + start));

    TmWave w;
    w.SetFileName(d.FFileName);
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
        if (ExtractFileName(once).substr(0, 10) == ExtractFileName(d.FFileName).substr(0, 10)) {
            EXPECT_EQ(d.FFileName, once);
        }
        d.btnAccept->Click();
        first = d.FFileName;
    }
    TFormSound d(nullptr, nullptr);
    d.show();
    Record(d, 0.3);
    d.btnAccept->Click();
    // Both sounds stay, under plain names of their own.
    EXPECT_NE(d.FFileName, first);
    EXPECT_TRUE(FileExists(first));
    EXPECT_TRUE(FileExists(d.FFileName));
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
        ASSERT_TRUE(WaitForRecorded(d, 44 + 8192));
        PressKey(&d, Qt::Key_Escape);
        EXPECT_EQ(d.result(), 2);
        EXPECT_FALSE(d.Recording());
        EXPECT_GE(FileSize(d.FFileName), 44 + 8192);
    }
    TFormSound d(nullptr, nullptr);
    d.show();
    d.btnRecord->Click();
    ASSERT_TRUE(WaitForRecorded(d, 44 + 8192));
    const std::string name = d.FFileName;
    d.close();
    EXPECT_FALSE(FileExists(name));
    EXPECT_FALSE(d.Recording());
}

TEST_F(SoundDialogTest, DeviceThatCannotBeOpened) {
    BreakCapture();
    TFormSound d(nullptr, nullptr);
    d.show();
    EXPECT_FALSE(d.AudioIn()->IsOpen());
    EXPECT_EQ(d.AudioIn()->LastError(), "No such file or directory");
    // The dialog itself goes on: a recording gets no data, only its header.
    d.btnRecord->Click();
    ASSERT_TRUE(d.Recording());
    d.btnRecord->Click();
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
    int size = 8192;
    EXPECT_TRUE(d.AudioBufferFilled(reinterpret_cast<uint8_t*>(buf.data()), size));
    EXPECT_EQ(d.VUMeter().Position, -81); // 40 log10(1 / 32768) + 100
    buf[100] = -32768;
    d.AudioBufferFilled(reinterpret_cast<uint8_t*>(buf.data()), size);
    EXPECT_EQ(d.VUMeter().Position, 100);
    buf[100] = 3277; // a tenth of full scale: 60
    d.AudioBufferFilled(reinterpret_cast<uint8_t*>(buf.data()), size);
    EXPECT_EQ(d.VUMeter().Position, 60);

    for (TSoundFlags f : {0x00, 0x01, 0x12, 0x1F, 0xFF, 0xE4}) {
        d.SetSoundFlags(TSoundFlags(f));
        EXPECT_EQ(d.GetSoundFlags(), f & 0x1F) << int(f);
    }
    d.FFileName = TempFolder + "x.mp3";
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
    EXPECT_FALSE(d.btnAccept->Enabled());
    AnswerModal([](QDialog* dialog) {
        auto* chooser = qobject_cast<TFormSndBrowse*>(dialog);
        ASSERT_TRUE(chooser);
        ASSERT_EQ(chooser->LV->count(), 2);
        chooser->LV->setCurrentRow(0); // "bell", the WAV
        QTest::keyClick(chooser->LV, Qt::Key_Return);
    });
    d.btnOpenClick();
    EXPECT_EQ(d.FFileName, TempFolder + "bell.wav");
    EXPECT_TRUE(d.FHasSound);
    EXPECT_EQ(ReadAll(d.FFileName), ReadAll(SoundFolder + "bell.wav"));
    d.btnAccept->Click();
    EXPECT_EQ(d.result(), mrSoundAccept);
    EXPECT_EQ(d.FFileName, TempFolder + "bell.mp3");
    EXPECT_FALSE(FileExists(TempFolder + "bell.wav"));
    EXPECT_TRUE(FileExists(SoundFolder + "bell.wav"));
    const TDecoded mp3 = DecodeMp3(d.FFileName);
    ASSERT_TRUE(mp3.Ok);
    EXPECT_EQ(mp3.Channels, 2);
    EXPECT_EQ(mp3.Rate, 22050);

    // A file that lies elsewhere is copied by Accept; an MP3 is kept as it is.
    TFormSound e(nullptr, nullptr);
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
    for (const TCase& c : cases)
        EXPECT_EQ(PlaceSoundDialog(QSize(340, 240), c.At, area).topLeft(), c.TopLeft) << c.At.x();

    WriteAll(SoundFolder + "gong.mp3", MakeMp3(44100, 1, 0.3));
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
    EXPECT_EQ(ExecuteSoundDialog(nullptr, nullptr, name, flags, QPoint(300, 300)), 1);
    EXPECT_EQ(name, "s1");
    EXPECT_EQ(flags, sfLoop | sfAutoPlay);

    // Esc: nothing changes.
    AnswerModal([](QDialog* dialog) { PressKey(dialog, Qt::Key_Escape); });
    std::string none = "p4";
    TSoundFlags f = 3;
    EXPECT_EQ(ExecuteSoundDialog(nullptr, nullptr, none, f, QPoint(300, 300)), 2);
    EXPECT_EQ(none, "p4");
    EXPECT_EQ(f, 3);
}

class SoundChooserTest : public SoundDialogTest {
  protected:
    void SetUp() override {
        SoundDialogTest::SetUp();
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
        empty.FillList();
        EXPECT_EQ(empty.LV->count(), 0);
    }
    WriteAll(SoundFolder + "a.mp3", MakeMp3(44100, 1, 2.0));
    WriteAll(SoundFolder + "a.wav", MakeWav({22050, 1, 16, 2.0, ""}));
    WriteAll(SoundFolder + ".hidden.MP3", MakeMp3(44100, 1, 0.2));
    WriteAll(SoundFolder + "readme.txt", "x");
    ForceDirectories(SoundFolder + "folder.mp3");
    SetReadOnly(SoundFolder + "a.wav", true);
    TFormSndBrowse b;
    b.FillList();
    ASSERT_EQ(b.LV->count(), 3);
    EXPECT_EQ(b.LV->item(0)->text(), ".hidden");
    EXPECT_EQ(b.LV->item(1)->text(), "a");
    EXPECT_EQ(b.LV->item(2)->text(), "a");
    EXPECT_TRUE(b.FileName().empty());
    for (int row : {1, 2}) {
        b.LV->setCurrentRow(row);
        const std::string file = b.LabelFile->text().toStdString();
        EXPECT_TRUE(file == "a.mp3" || file == "a.wav") << file;
        EXPECT_EQ(b.FileName(), SoundFolder + file);
        EXPECT_EQ(b.MP->FileName(), b.FileName());
        EXPECT_EQ(b.MP->Mode(), mpPlaying);
    }
    EXPECT_NE(b.LV->item(1)->data(Qt::UserRole + 1), b.LV->item(2)->data(Qt::UserRole + 1));
    // Esc while it plays: cancel.
    EXPECT_TRUE(b.LVKeyPress(Qt::Key_Escape));
    EXPECT_EQ(b.result(), 2);
}

TEST_F(SoundChooserTest, EnterOrDoubleClickWithoutSelectionIsOk) {
    WriteAll(SoundFolder + "a.mp3", MakeMp3(44100, 1, 0.2));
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
        const QRect g = c.Control->geometry();
        if (c.Left >= 0) EXPECT_EQ(g.left(), c.Left);
        if (c.Top >= 0) EXPECT_EQ(g.top(), c.Top);
        if (c.Width >= 0) EXPECT_EQ(g.width(), c.Width);
        if (c.Height >= 0) EXPECT_EQ(g.height(), c.Height);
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
        QTest::mouseClick(chooser->LV->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(chooser->LV->viewport(), Qt::LeftButton, {}, at);
    });
    EXPECT_EQ(b.exec(), 1);
    EXPECT_EQ(b.FileName(), SoundFolder + "a.mp3");
}

TEST_F(SoundChooserTest, SortedByCaptionWithoutRegardToCase) {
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
    EXPECT_EQ(d.FFileName, TempFolder + "BELL.mp3");
    EXPECT_TRUE(DecodeMp3(d.FFileName).Ok);
}

TEST_F(SoundChooserTest, CentredOnTheMainWindow) {
    QWidget main;
    main.setGeometry(100, 50, 1000, 700);
    main.show();
    TFormSound d(&main, nullptr);
    d.move(600, 500);
    d.show();
    QPoint at;
    AnswerModal([&at](QDialog* dialog) {
        at = dialog->frameGeometry().center();
        dialog->reject();
    });
    d.btnOpenClick();
    const QPoint centre = main.frameGeometry().center();
    EXPECT_NEAR(at.x(), centre.x(), 12);
    EXPECT_NEAR(at.y(), centre.y(), 30);
}
