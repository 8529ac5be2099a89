// The sound recorder: a small modal tool window in which the user records one sound from the
// microphone or takes one from the sound folder, listens to it, sets its five playback flags,
// and keeps it (as MP3 in the temporary work folder), discards it or cancels.
#pragma once

#include "Streams.h"
#include "xTale.h"

#include <QDialog>
#include <QImage>

#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QSlider;
class QTimer;
class TLameCoder;
class TPngSButton;
class TmAudioIn;
class TxAudioMixer;
class TxVUMeter;

// Recording is possible and allowed: a capture device, the right, and the encoder (linked in).
extern bool CanRecord;

// The dialog's modal results besides the usual cancel (2).
constexpr int mrSoundAccept = 1;
constexpr int mrSoundDelete = 7;

class TFormSound : public QDialog {
    Q_OBJECT
  public:
    // Tale plays the sound for the Play button; it may be null.
    TFormSound(QWidget* owner, TxTale* tale);
    ~TFormSound() override;

    TPngSButton *btnRecord, *btnOpen, *btnPlay, *btnAccept, *btnDelete;
    QWidget* pb; // the level meter
    QLabel* imgVolume;
    QSlider* trVol;
    QFrame* Bevel1;
    QCheckBox *cbAutoPlay, *cbLoop, *cbNoBreak, *cbRestartable, *cbChgPage;
    QTimer* Timer;
    int TimerTag = 0;
    QImage ImgTemp; // the record glyph, kept while the button blinks

    // The dialog's sound file (full path), and whether it holds one.
    std::string FFileName;
    bool FHasSound = false;
    // Why the last recording stopped by itself (a write or device failure); empty otherwise.
    std::string FLastError;

    void SetSoundFlags(TSoundFlags flags);
    TSoundFlags GetSoundFlags() const;
    int GetMicVolume();
    void SetMicVolume(int value);
    void SelectMicInput();
    bool Recording() const { return FRecordState == 1; }
    // A step that waits while it handles messages (the stop of a recording, a conversion) is
    // under way: the dialog's commands are ignored until it ends.
    bool Busy() const { return FBusy; }
    // Keeps the dialog's frame centred on Point inside Area, now and once it is shown.
    void PlaceAt(const QPoint& point, const QRect& area);

    void FormCreate();
    void FormActivate();
    void FormDestroy();
    void FormCloseQuery();
    void btnRecordClick();
    void btnOpenClick();
    void btnPlayClick();
    void btnAcceptClick();
    void btnDeleteClick();
    void TimerTimer();
    void trVolChange(int value);
    void StartRecording();
    void StopRecording();
    void WriteWaveHeader();
    void ConvertToMp3();
    bool AudioBufferFilled(uint8_t* buffer, int& size);
    void pbPaint();

    TmAudioIn* AudioIn() const { return FAudioIn; }
    TxVUMeter& VUMeter() const { return *FVUMeter; }
    TLameCoder* Coder() const { return FCoder; }

    // Every closing passes here first, whatever the result.
    void done(int result) override;
    // The close button is the usual cancel.
    void reject() override { done(2); }

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The name of a new recording in the temporary work folder.
    std::string RecorderFileName() const;
    // Where a sound file Source is copied to in Folder: its own name, or, when a sound of
    // that name with other bytes is there already, the next free name with "_2", "_3".
    static std::string SoundCopyName(const std::string& folder, const std::string& source);
    // Copies Source to Dest; false after telling the user why it failed.
    bool CopySound(const std::string& source, const std::string& dest);
    // A write or device failure ends the recording under way as its stop does and says so.
    void RecordingFailed(const std::string& why);
    void ShowError(const std::string& text);
    void Replace();
    // The wave-in destination the microphone is chosen on.
    struct TMicLine {
        int Mixer = -1, Dest = -1;
        bool Mux = false;
    };
    TMicLine FindWaveIn();

    TxTale* FTale;
    TmAudioIn* FAudioIn = nullptr;
    TxAudioMixer* FMixer = nullptr;
    TLameCoder* FCoder = nullptr;
    std::unique_ptr<TxVUMeter> FVUMeter;
    std::unique_ptr<TFileStream> FWaveStream;
    QImage FBlankGlyph;
    int FRecordState = 0;
    bool FBusy = false;
    bool FWriteFailed = false; // the recording's file takes no more data
    bool FPlace = false;
    QPoint FPlacePoint;
    QRect FPlaceArea;
};

// Shows the recorder for a sound of the tale, centred on ScreenPoint inside the work area:
// the dialog's file is the sound's, its flags Flags. On acceptance Name becomes the base name
// of the kept file and Flags the dialog's. Returns the modal result.
int ExecuteSoundDialog(QWidget* owner, TxTale* tale, std::string& name, TSoundFlags& flags,
                       const QPoint& screenPoint);
// Why the WAV file File cannot be converted to MP3, as the text the recorder shows ("This WAV
// file cannot be converted: ..."); empty when it can be. Raises when the file cannot be read.
std::string WaveConversionProblem(const std::string& file);
// Where the dialog's frame of that size goes for ScreenPoint, kept inside Area.
QRect PlaceSoundDialog(const QSize& size, const QPoint& screenPoint, const QRect& area);
