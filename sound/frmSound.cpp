/*
 * Runs the recorder dialog of a tale's sound: it records the microphone into a WAV file, lets the
 * user pick an existing MP3 or WAV instead, plays it through the tale's player, and on Accept
 * leaves an MP3 in the temporary folder. Audio input runs while the dialog is active, so every
 * filled buffer drives the level meter and, only while a recording is on, is also appended to
 * FWaveStream. StopRecording writes the real 44-byte header over the blank one that StartRecording
 * reserved. Accept copies a file from elsewhere into TempFolder, turns any WAV into a plain 16-bit
 * PCM WAV when needed, encodes it with TLameCoder and deletes the WAV. FBusy guards every step
 * that lets events through, and done refuses to close while it is set.
 */
#include "frmSound.h"

#include "AMixer.h"
#include "BoxFit.h"
#include "C_VUMeter.h"
#include "CodePage.h"
#include "Files.h"
#include "LameCoder.h"
#include "MediaPlayer.h"
#include "Resources.h"
#include "mAudioIO.h"
#include "mWave.h"
#include "WaveFile.h"
#include "frmBrowseSnd.h"
#include "frmMsgBox.h"
#include "pngSButton.h"
#include "utils_GENERAL.h"
#include "xTale.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Decides on every activation whether the record button is enabled, overriding what the microphone
// scan in FormCreate found.
bool CanRecord = false;

namespace {

const QColor DialogColor(210, 203, 180);
constexpr uint32_t ProgressColor = 0xFF6464; // red 100, green 100, blue 255

// The level meter's paint box.
class TMeterBox : public QWidget {
  public:
    using QWidget::QWidget;
    // Called on every paint with the box's own painter; nothing is drawn while it is unset.
    std::function<void(QPainter&)> OnPaint;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (OnPaint) OnPaint(p);
    }
};

// Little-endian bytes of the low 16 bits, as the WAV header needs them: 0x1234 gives the bytes
// 0x34 then 0x12.
std::string Le16(unsigned v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF)};
}
std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// Decodes one of the form's stored pictures by control name; a missing or bad picture gives a null
// image.
QImage FormGlyph(const char* control) {
    return QImage::fromData(FormPictureData("TFormSound", control));
}

// The 44-byte header of a PCM WAV file of Length bytes whose data follows it.
std::string WaveHeader(uint32_t length, unsigned channels, uint32_t rate, unsigned bits) {
    // The RIFF size counts everything after its first 8 bytes and the data size everything after
    // the 44-byte header; for 44100 samples per second, 16 bits and one channel the byte rate is
    // 44100 * 16 / 8 * 1 = 88200 and the block alignment 2.
    return "RIFF" + Le32(length - 8) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(channels) +
           Le32(rate) + Le32(rate * bits / 8 * channels) + Le16(bits / 8 * channels) + Le16(bits) +
           "data" + Le32(length - 44);
}

// The reason of the last failed system call, for a message.
std::string SystemReason() {
    // errno is 0 when the failing call did not set it; EIO stands in then so the message always
    // has a reason.
    return GetLangText(SystemErrorText(errno ? errno : EIO));
}

// True only when both files exist, have the same size and every byte matches; any read failure
// counts as different.
bool SameBytes(const std::string& a, const std::string& b) {
    const int64_t size = FileSize(a);
    // A negative size means the first file cannot be sized, so it never matches.
    if (size < 0 || size != FileSize(b)) return false;
    try {
        TFileStream fa(a, fmOpenRead), fb(b, fmOpenRead);
        // The files are compared in 64 KiB pieces, so memory stays fixed whatever the file size.
        std::vector<char> ba(1 << 16), bb(1 << 16);
        for (int64_t left = size; left > 0;) {
            const int64_t n = std::min<int64_t>(left, int64_t(ba.size()));
            fa.ReadBuffer(ba.data(), n);
            fb.ReadBuffer(bb.data(), n);
            if (std::memcmp(ba.data(), bb.data(), size_t(n)) != 0) return false;
            left -= n;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The sample rates the encoder takes. It makes MP3 of 8000 samples per second and more; a
// lower rate is raised to that, and one far below would swell a small file into a huge one.
constexpr uint32_t MinEncoderRate = 1000;
constexpr uint32_t MaxEncoderRate = 384000;

// What the conversion learns of a WAV file before it starts.
struct TWaveCheck {
    bool Plain = false; // 16-bit PCM in one or two channels from offset 44 to the end
    uint32_t Rate = 0;
    int Channels = 0;
    TLangText Problem; // why it cannot be converted; empty when it can
    bool Convertible() const { return Problem.Key.empty() && Problem.English.empty(); }
};

// Two readers are tried: TmWave for the plain form the encoder takes directly, and TWaveReader for
// any other WAV, which WriteEncoderWave can rewrite into that form.
TWaveCheck CheckWave(const std::string& file) {
    TWaveCheck c;
    try {
        TmWave wave;
        wave.SetFileName(file);
        // Plain also needs the data to run exactly to the end of the file, so trailing chunks
        // after the sound make the file not plain.
        c.Plain = wave.ReadHeader() == TmWave::whOk && wave.BitsPerSample == 16 &&
                  (wave.Channels == 1 || wave.Channels == 2) &&
                  wave.BlockAlign == 2 * wave.Channels && wave.DataOffset == 44 &&
                  44 + int64_t(wave.DataSize) == FileSize(file);
        // The field is unsigned in the file.
        c.Rate = uint32_t(wave.SampleRate);
        c.Channels = wave.Channels;
        // An empty plain file still gets a rate and channel count, but no conversion is tried.
        if (c.Plain && wave.DataSize == 0) c.Problem = TLangText("594", "it holds no sound data");
    } catch (const std::exception&) {
        // Too short for a header: the reader below says why.
    }
    // Only a file that is not plain goes through TWaveReader; its error text becomes the reason
    // shown to the user.
    if (!c.Plain) {
        try {
            TWaveReader reader(file);
            c.Rate = uint32_t(reader.Rate());
            c.Channels = reader.Channels();
            if (reader.FrameCount() == 0) c.Problem = TLangText("594", "it holds no sound data");
        } catch (const EWaveFileError& e) {
            c.Problem = e.Reason;
        }
    }
    // The rate is checked only when no other problem was found, so the first reason found is the
    // one reported.
    if (c.Convertible() && (c.Rate < MinEncoderRate || c.Rate > MaxEncoderRate))
        c.Problem = TLangText("596",
                              "its sample rate of %d samples per second is not one the encoder "
                              "takes (%d to %d)",
                              {IntToStr(c.Rate), IntToStr(MinEncoderRate),
                               IntToStr(MaxEncoderRate)});
    return c;
}

// Writes the sound of the WAV file Source as 16-bit PCM in one or two channels with the
// 44-byte header, the form the encoder takes; gives its rate and channels.
void WriteEncoderWave(const std::string& source, const std::string& dest, int& rate,
                      int& channels) {
    // The reader decides the format; the output is always 16-bit, whatever the source's sample
    // size.
    TWaveReader reader(source);
    rate = reader.Rate();
    channels = reader.Channels();
    const int64_t bytes = reader.FrameCount() * channels * 2;
    // The RIFF sizes are 32-bit, so data longer than UINT32_MAX minus the 44 header bytes cannot
    // be described.
    if (bytes > int64_t(UINT32_MAX) - 44) throw EWaveFileError(std::string(), TLangText("597", "it is too long"));
    TFileStream out(dest, fmCreate);
    const std::string header = WaveHeader(uint32_t(44 + bytes), unsigned(channels),
                                          uint32_t(rate), 16);
    // Holds 8192 frames of all channels, the most one Read below is asked for.
    std::vector<int16_t> buffer(size_t(8192 * channels));
    // errno is cleared before each write so the message names this write's failure, not an older
    // one.
    auto write = [&](const void* data, int64_t count) {
        errno = 0;
        if (out.Write(data, count) != count)
            throw Exception(TLangText("566", "Cannot write \"%s\": %s.",
                                      {dest, SystemErrorText(errno ? errno : EIO)}));
    };
    write(header.data(), int64_t(header.size()));
    // Read gives frames; each frame is channels times 2 bytes in the output.
    for (int64_t n; (n = reader.Read(buffer.data(), 8192)) > 0;)
        write(buffer.data(), n * channels * 2);
}

} // namespace

TFormSound::TFormSound(QWidget* owner, TxTale* tale) : QDialog(owner), FTale(tale) {
    // A dialog to the window manager (no minimise or maximise), kept above the window it
    // belongs to with or without one.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The window flags are set before StandAbove so it works on the final flags.
    StandAbove(this);
    QFont f("Tahoma");
    f.setPixelSize(12);
    setFont(f);
    setWindowTitle(CpToQ(" Hangfelvev\xF5"));

    // Every toolbar button is 50 pixels high at the top, two glyphs from one picture, drawn flat
    // and transparent on the dialog colour.
    auto button = [this](const char* name, int left, int width) {
        auto* b = new TPngSButton(this);
        b->setGeometry(left, 8, width, 50);
        b->SetFlat(true);
        b->SetTransparent(true);
        b->SetNumGlyphs(2);
        b->SetGlyphOrder("1121");
        b->SetGlyph(FormGlyph(name));
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    btnRecord = button("btnRecord", 5, 60);
    // Group index and all-up let the record button stay down while recording and come up again on
    // the second click.
    btnRecord->SetGroupIndex(1);
    btnRecord->SetAllowAllUp(true);
    btnOpen = button("btnOpen", 68, 65);
    btnPlay = button("btnPlay", 136, 60);
    btnAccept = button("btnAccept", 209, 60);
    btnDelete = button("btnDelete", 270, 60);
    connect(btnRecord, &TPngSButton::OnClick, this, &TFormSound::btnRecordClick);
    connect(btnOpen, &TPngSButton::OnClick, this, &TFormSound::btnOpenClick);
    connect(btnPlay, &TPngSButton::OnClick, this, &TFormSound::btnPlayClick);
    connect(btnAccept, &TPngSButton::OnClick, this, &TFormSound::btnAcceptClick);
    connect(btnDelete, &TPngSButton::OnClick, this, &TFormSound::btnDeleteClick);

    auto* meter = new TMeterBox(this);
    meter->setGeometry(10, 65, 319, 12);
    meter->setAttribute(Qt::WA_OpaquePaintEvent);
    // The meter bitmap is redrawn on each paint, then copied onto the box.
    meter->OnPaint = [this](QPainter& p) {
        pbPaint();
        p.drawImage(0, 0, FVUMeter->Bitmap);
    };
    pb = meter;

    imgVolume = new QLabel(this);
    imgVolume->setGeometry(10, 88, 24, 24);
    imgVolume->setPixmap(QPixmap::fromImage(FormGlyph("imgVolume")));
    trVol = new QSlider(Qt::Horizontal, this);
    trVol->setGeometry(40, 86, 290, 28);
    // The slider's range is the mixer's full volume range, which GetMicVolume and SetMicVolume
    // pass through unchanged.
    trVol->setRange(0, 65535);
    trVol->setTickInterval(6553);
    trVol->setTickPosition(QSlider::TicksBelow);
    trVol->setFocusPolicy(Qt::NoFocus);
    connect(trVol, &QSlider::valueChanged, this, &TFormSound::trVolChange);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(5, 128, 330, 2);
    auto check = [this](int y, const char* caption) {
        auto* c = new QCheckBox(CpToQ(caption), this);
        c->setGeometry(20, y, 310, 18);
        return c;
    };
    // Hungarian captions are replaced by the language texts in FormCreate; these stand until then.
    cbAutoPlay = check(135, "induljon el automatikusan");
    cbLoop = check(155, "kezd\xF5"
                        "dj\xF6n \xFAjra, ha v\xE9get \xE9rt");
    cbNoBreak = check(175, "ellapoz\xE1skor ne \xE1lljon le");
    cbRestartable = check(195, "lehessen lej\xE1tsz\xE1s k\xF6zben is \xFAjraind\xEDtani");
    cbChgPage = check(215, "lapozzon tov\xE1"
                           "bb, ha v\xE9get \xE9rt");

    Timer = new QTimer(this);
    // Every 500 ms the record button swaps between its glyph and a blank one while a recording
    // runs.
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, &TFormSound::TimerTimer);
    FormCreate();
}

TFormSound::~TFormSound() {
    FormDestroy();
}

void TFormSound::FormCreate() {
    // Input is mono 16-bit at 44100 samples per second, the only format AudioBufferFilled measures
    // for the meter and WriteWaveHeader describes.
    FAudioIn = new TmAudioIn(this);
    FAudioIn->SetFrameRate(44100);
    FAudioIn->SetQuantization(16);
    FAudioIn->SetStereo(false);
    FAudioIn->SetBufferSize(8192);
    FAudioIn->OnBufferFilled = [this](uint8_t* buffer, int& size) {
        return AudioBufferFilled(buffer, size);
    };
    // A failing device ends a recording through RecordingFailed, which keeps the data so far; with
    // no recording the error is only stored and the meter falls to zero.
    FAudioIn->OnError = [this](TmAudioIO*) {
        if (Recording()) {
            RecordingFailed(GetLangText(FAudioIn->LastErrorText()) + ".");
        } else {
            // Only the meter was running: it shows the silence.
            FLastError = GetLangText(FAudioIn->LastErrorText()) + ".";
            FVUMeter->Position = 0;
            pb->update();
        }
    };

    FMixer = new TxAudioMixer(this);
    // Recording starts disabled and is enabled once any mixer has a destination with a microphone
    // source.
    btnRecord->SetEnabled(false);
    for (int m = 0; m < FMixer->MixerCount(); ++m) {
        FMixer->SetMixerId(m);
        for (const TMixerDestination& d : FMixer->Destinations().Items)
            for (const TMixerConnection& c : d.Connections.Items)
                if (c.Data.ComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
                    btnRecord->SetEnabled(true);
                    break;
                }
    }
    // The microphone is picked as input and the slider takes its volume only when one exists.
    if (btnRecord->Enabled()) {
        SelectMicInput();
        trVol->setValue(GetMicVolume());
    }

    // The meter must exist before FormActivate starts audio input, because the buffer and error
    // callbacks draw on it.
    FVUMeter = std::make_unique<TxVUMeter>();
    FVUMeter->Width = pb->width();
    FVUMeter->Height = pb->height();
    FVUMeter->Orientation = 1;

    FCoder = new TLameCoder(this);
    // During encoding the meter bar shows the percent done, repainted at once since the encoder
    // runs without returning to the event loop.
    FCoder->OnProgress = [this](TLameCoder*, uint16_t percent) {
        FVUMeter->Position = percent;
        pb->repaint();
    };
    FCoder->OnBeginProcess = [this](TLameCoder*) {
        FVUMeter->ColorLow = FVUMeter->ColorMid = FVUMeter->ColorHigh = ProgressColor;
        FVUMeter->Position = 0;
        pb->repaint();
    };
    // Restores the level colours after an encoding; the catch in btnAcceptClick calls it too.
    FCoder->OnEndProcess = [this](TLameCoder*) {
        FVUMeter->ColorLow = 0x008000;
        FVUMeter->ColorMid = 0x00FFFF;
        FVUMeter->ColorHigh = 0x0000FF;
        FVUMeter->Peak = 0;
    };

    QPalette pal = palette();
    pal.setColor(QPalette::Window, DialogColor);
    setPalette(pal);
    setAutoFillBackground(true);

    setWindowTitle(CpToQ(" " + GetLangText("252", "Sound recorder")));
    btnRecord->setToolTip(CpToQ(GetLangText("253a", "Start recording")));
    btnOpen->setToolTip(CpToQ(GetLangText("253c", "Browsing sound file")));
    btnPlay->setToolTip(CpToQ(GetLangText("253d", "Playing sound file")));
    btnAccept->setToolTip(CpToQ(GetLangText("254", "Keep record")));
    btnDelete->setToolTip(CpToQ(GetLangText("255", "Discard record")));
    cbAutoPlay->setText(CpToQ(" " + GetLangText("257a", "auto start at turn pages")));
    cbLoop->setText(CpToQ(" " + GetLangText("257b", "looping at the end of record")));
    cbNoBreak->setText(
        CpToQ(" " + GetLangText("257c", "do not stop playing while leaving the page")));
    cbRestartable->setText(CpToQ(" " + GetLangText("257d", "enable restart while playing")));
    cbChgPage->setText(CpToQ(" " + GetLangText("257e", "go to next page at the end of record")));
    FFileName.clear();

    // The real record glyph is kept so the blinking timer and StopRecording can put it back.
    ImgTemp = btnRecord->Glyph();
    FBlankGlyph = QImage(1, 1, QImage::Format_ARGB32);
    FBlankGlyph.fill(DialogColor);
    FHasSound = false;
    setFixedSize(340, 240);
}

void TFormSound::FormActivate() {
    btnRecord->SetEnabled(CanRecord);
    // Accept and delete need a sound and no running recording; play needs only a sound.
    btnAccept->SetEnabled(FHasSound && !Recording());
    btnDelete->SetEnabled(FHasSound && !Recording());
    btnPlay->SetEnabled(FHasSound);
    // Input runs whenever the dialog is active, so the meter shows the level before any recording
    // starts.
    FAudioIn->Start();
}

void TFormSound::FormDestroy() {
    if (FAudioIn) FAudioIn->StopImmediately();
    FWaveStream.reset();
}

bool TFormSound::event(QEvent* e) {
    const bool r = QDialog::event(e);
    // The first showing counts as an activation too: an offscreen or unmanaged window may
    // never be activated.
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) {
        // The frame is known once the window is shown; the placement takes it in until the
        // first activation, after which the user may have moved the dialog.
        Replace();
        if (e->type() == QEvent::WindowActivate) FPlace = false;
        // The platform may tell the frame only after the showing has been handled.
        if (e->type() == QEvent::Show)
            QMetaObject::invokeMethod(this, [this] { Replace(); }, Qt::QueuedConnection);
        FormActivate();
    }
    return r;
}

void TFormSound::PlaceAt(const QPoint& point, const QRect& area) {
    FPlace = true;
    FPlacePoint = point;
    FPlaceArea = area;
    Replace();
}

void TFormSound::Replace() {
    // Only a dialog placed by PlaceAt is moved, and only until its first activation.
    if (!FPlace) return;
    const QRect frame = frameGeometry();
    const QRect r = PlaceSoundDialog(frame.size(), FPlacePoint, FPlaceArea);
    // Moving only on a real change avoids a needless move for each event.
    if (r.topLeft() != frame.topLeft()) move(r.topLeft());
}

// ---- Flags and the microphone ---------------------------------------------------------------

void TFormSound::SetSoundFlags(TSoundFlags flags) {
    // Each check box mirrors one bit of the flags.
    cbAutoPlay->setChecked(flags & sfAutoPlay);
    cbLoop->setChecked(flags & sfLoop);
    cbNoBreak->setChecked(flags & sfNoBreak);
    cbRestartable->setChecked(flags & sfRestartable);
    cbChgPage->setChecked(flags & sfChgPage);
}

TSoundFlags TFormSound::GetSoundFlags() const {
    return TSoundFlags((cbAutoPlay->isChecked() ? sfAutoPlay : 0) |
                       (cbLoop->isChecked() ? sfLoop : 0) |
                       (cbNoBreak->isChecked() ? sfNoBreak : 0) |
                       (cbRestartable->isChecked() ? sfRestartable : 0) |
                       (cbChgPage->isChecked() ? sfChgPage : 0));
}

// Returns the first wave-in destination that has a mux control; when none has one, it returns the
// last wave-in destination found with Mux false; callers take a negative Mixer as none found.
TFormSound::TMicLine TFormSound::FindWaveIn() {
    TMicLine r;
    for (int m = 0; m < FMixer->MixerCount(); ++m) {
        FMixer->SetMixerId(m);
        const TMixerDestinations& dests = FMixer->Destinations();
        for (int d = 0; d < dests.Count(); ++d) {
            const TMixerDestination& dest = dests.Items[size_t(d)];
            if (dest.Data.ComponentType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN) continue;
            r = TMicLine{m, d, false};
            for (const TMixerControl& c : dest.Controls.Items)
                if (c.ControlType == MIXERCONTROL_CONTROLTYPE_MUX) {
                    r.Mux = true;
                    return r;
                }
        }
    }
    return r;
}

namespace {

// True when any control of the list has the given type.
bool HasControl(const TMixerControls& controls, uint32_t type) {
    for (const TMixerControl& c : controls.Items)
        if (c.ControlType == type) return true;
    return false;
}

// The first microphone source of a destination that has a control of that type (any when
// Type is 0); -1 when none.
int MicSource(const TMixerDestination& dest, uint32_t type) {
    // Returns the index among the destination's connections, which is what SetVolume and GetVolume
    // take as the connection.
    for (int i = 0; i < dest.Connections.Count(); ++i) {
        const TMixerConnection& c = dest.Connections.Items[size_t(i)];
        if (c.Data.ComponentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) continue;
        if (type == 0 ? c.Controls.Count() > 0 : HasControl(c.Controls, type)) return i;
    }
    return -1;
}

} // namespace

// Under a mux the microphone source is selected with a final argument of 1; without one, the
// destination gets 0 and every connection gets 0 if it is a microphone and 1 otherwise.
void TFormSound::SelectMicInput() {
    const TMicLine r = FindWaveIn();
    if (r.Mixer < 0) return;
    FMixer->SetMixerId(r.Mixer);
    const TMixerDestination* dest = FMixer->Destinations().Get(r.Dest);
    if (!dest) return;
    if (r.Mux) {
        const int s = MicSource(*dest, 0);
        if (s >= 0) FMixer->SetVolume(r.Dest, s, -1, -1, 1);
        return;
    }
    FMixer->SetVolume(r.Dest, -1, -1, -1, 0);
    for (int i = 0; i < dest->Connections.Count(); ++i) {
        const bool mic = dest->Connections.Items[size_t(i)].Data.ComponentType ==
                         MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
        FMixer->SetVolume(r.Dest, i, -1, -1, mic ? 0 : 1);
    }
}

int TFormSound::GetMicVolume() {
    const TMicLine r = FindWaveIn();
    if (r.Mixer < 0) return 0;
    FMixer->SetMixerId(r.Mixer);
    const TMixerDestination* dest = FMixer->Destinations().Get(r.Dest);
    if (!dest) return 0;
    int conn = -1;
    // Under a mux the volume is the microphone connection's; otherwise the destination's own, read
    // with connection -1.
    if (r.Mux) {
        conn = MicSource(*dest, MIXERCONTROL_CONTROLTYPE_VOLUME);
        if (conn < 0) return 0;
    } else if (!HasControl(dest->Controls, MIXERCONTROL_CONTROLTYPE_VOLUME)) {
        return 0;
    }
    int left, right, mute;
    bool stereo, volDisabled, muteDisabled, isSelect;
    FMixer->GetVolume(r.Dest, conn, left, right, mute, stereo, volDisabled, muteDisabled, isSelect);
    // The two channels are averaged: left 30000 and right 40000 give 35000; a negative left gives
    // 0.
    return left < 0 ? 0 : (left + right) / 2;
}

// Follows the same choice of line as GetMicVolume, so the slider sets the volume it was read from.
void TFormSound::SetMicVolume(int value) {
    const TMicLine r = FindWaveIn();
    if (r.Mixer < 0) return;
    FMixer->SetMixerId(r.Mixer);
    const TMixerDestination* dest = FMixer->Destinations().Get(r.Dest);
    if (!dest) return;
    if (r.Mux) {
        const int conn = MicSource(*dest, MIXERCONTROL_CONTROLTYPE_VOLUME);
        if (conn >= 0) FMixer->SetVolume(r.Dest, conn, value, value, -1);
    } else if (HasControl(dest->Controls, MIXERCONTROL_CONTROLTYPE_VOLUME)) {
        FMixer->SetVolume(r.Dest, -1, value, value, -1);
    }
}

void TFormSound::trVolChange(int value) {
    SetMicVolume(value);
}

// ---- Recording ------------------------------------------------------------------------------

std::string TFormSound::RecorderFileName() const {
    // Two-digit year, month, day, hour, minute, and the month once more.
    const std::string stamp = QToCp(QDateTime::currentDateTime().toString("yyMMddhhmm") +
                                    QDateTime::currentDateTime().toString("MM"));
    // A sound the tale uses is never written over: a name taken by an MP3, or by a WAV that
    // is not this dialog's own recording, gets a number.
    for (int n = 1;; ++n) {
        // The first try has no number; later ones get _2, _3 and so on.
        const std::string name = TempFolder + stamp + (n == 1 ? "" : "_" + IntToStr(n));
        const std::string wav = name + ".wav";
        if (FileExists(name + ".mp3")) continue;
        // This dialog's own WAV may be reused, so recording again replaces the earlier recording
        // of the same minute.
        if (FileExists(wav) && wav != FFileName) continue;
        return wav;
    }
}

void TFormSound::btnRecordClick() {
    if (FBusy) {
        // The click changes nothing, not even the button.
        btnRecord->SetDown(Recording());
        return;
    }
    // The blinking starts before StartRecording, which stops it again when the file cannot be
    // created.
    if (FRecordState == 0)
        Timer->start();
    else
        Timer->stop();
    if (FRecordState == 1)
        StopRecording();
    else
        StartRecording();
}

void TFormSound::StartRecording() {
    const std::string name = RecorderFileName();
    try {
        // FFileName changes only after the file exists, so a failed start keeps the previous
        // sound.
        FWaveStream = std::make_unique<TFileStream>(name, fmCreate);
        // Room for the header, written when the recording ends.
        const std::string blank(44, '\0');
        FWaveStream->WriteBuffer(blank.data(), 44);
    } catch (const std::exception& e) {
        FWaveStream.reset();
        Timer->stop();
        btnRecord->SetDown(false);
        ShowError(ErrorText(e));
        return;
    }
    FFileName = name;
    FWriteFailed = false;
    FLastError.clear();
    btnRecord->setToolTip(CpToQ(GetLangText("253b", "Stop recording")));
    FRecordState = 1;
    btnAccept->SetEnabled(false);
    btnDelete->SetEnabled(false);
    btnOpen->SetEnabled(false);
}

void TFormSound::TimerTimer() {
    // TimerTag alternates 0 and 1, so each tick swaps the glyph.
    btnRecord->SetGlyph(TimerTag != 0 ? ImgTemp : FBlankGlyph);
    TimerTag = (TimerTag + 1) % 2;
    btnRecord->update();
}

void TFormSound::StopRecording() {
    // The old FBusy is restored at the end, so a stop run inside a busy step leaves that step
    // busy.
    const bool busy = FBusy;
    FBusy = true;
    btnRecord->SetGlyph(ImgTemp);
    btnRecord->update();
    // The pauses let buffers still in the device reach AudioBufferFilled and the file before the
    // header fixes the length.
    FAudioIn->StopWhenDrained();
    Delay(150);
    WriteWaveHeader();
    Delay(250);
    // Buffers still coming back after the stop are not recorded anyway.
    if (FAudioIn->IsOpen()) FAudioIn->StopImmediately();
    // Input restarts at once so the meter keeps running after the recording.
    FAudioIn->Start();
    FHasSound = true;
    btnRecord->setToolTip(CpToQ(GetLangText("253a", "Start recording")));
    FRecordState = 0;
    btnAccept->SetEnabled(true);
    btnDelete->SetEnabled(true);
    btnOpen->SetEnabled(true);
    btnPlay->SetEnabled(true);
    FBusy = busy;
}

void TFormSound::RecordingFailed(const std::string& why) {
    FLastError = why;
    // While busy it re-arms itself every 50 ms, so the message comes only after the step has
    // ended.
    if (FBusy) {
        // Inside a stop or a conversion: told when it has ended.
        QTimer::singleShot(50, this, [this, why] { RecordingFailed(why); });
        return;
    }
    // A failure while recording stops it through the normal path, so the file gets its header and
    // is kept.
    if (Recording()) {
        Timer->stop();
        btnRecord->SetDown(false);
        StopRecording();
    }
    FVUMeter->Position = 0;
    pb->update();
    ShowError(why + "\n" + GetLangText("562", "What was recorded so far is kept."));
}

void TFormSound::ShowError(const std::string& text) {
    MsgBox(this, text, GetLangText("101", "Error"), MB_ICONERROR, 0, 0, GetLangText("105", "OK"));
}

void TFormSound::WriteWaveHeader() {
    if (!FWaveStream) return;
    // The stream's position is the header plus every byte written, so it is the whole file length.
    const uint32_t length = uint32_t(FWaveStream->Position());
    const std::string header =
        WaveHeader(length, FAudioIn->Stereo() ? 2 : 1, uint32_t(FAudioIn->FrameRate()),
                   unsigned(FAudioIn->Quantization()));
    try {
        FWaveStream->SetPosition(0);
        FWaveStream->WriteBuffer(header.data(), int64_t(header.size()));
    } catch (const std::exception&) {
        // A disk that fails here has failed the recording's data too; the reader says so.
    }
    // Closing the stream also ends recording in AudioBufferFilled, which writes only while a
    // stream is open.
    FWaveStream.reset();
}

bool TFormSound::AudioBufferFilled(uint8_t* buffer, int& size) {
    double x = 0;
    if (!FAudioIn->Stereo() && FAudioIn->Quantization() == 16) {
        int peak = 1;
        const int16_t* s = reinterpret_cast<const int16_t*>(buffer);
        for (int i = 0; i < size / 2; ++i)
            peak = std::max(peak, std::abs(int(s[i])));
        // Full scale 32768 gives 100 and each tenfold drop takes 40 off: a peak of 3277 gives
        // about 60; peak starts at 1 so the logarithm never gets zero.
        x = 40 * std::log10(peak / 32768.0) + 100;
    }
    if (x > 100) x = 100;
    FVUMeter->Position = int(Round(x));
    pb->update();
    if (FWaveStream && !FWriteFailed) {
        errno = 0;
        // After one failed write no more are tried, and the failure is reported from the event
        // loop rather than from inside the callback.
        if (FWaveStream->Write(buffer, size) != size) {
            // A full disk: the recording keeps what was written and stops.
            FWriteFailed = true;
            const std::string why =
                FormatArgs(GetLangText("569", "The recording cannot be written to \"%s\": %s."),
                           {FFileName, SystemReason()});
            QMetaObject::invokeMethod(
                this, [this, why] { RecordingFailed(why); }, Qt::QueuedConnection);
        }
    }
    // Always true, whether or not the buffer was written.
    return true;
}

void TFormSound::pbPaint() {
    FVUMeter->Draw();
}

// ---- Open, play, accept, delete -------------------------------------------------------------

std::string TFormSound::SoundCopyName(const std::string& folder, const std::string& source) {
    // Names are tried as base, base_2, base_3 and so on, until one is free in the folder or
    // already holds this very sound.
    const std::string file = ExtractFileName(source);
    const std::string ext = ExtractFileExt(file);
    const std::string base = file.substr(0, file.size() - ext.size());
    const bool wave = LowerCase(ext) == ".wav";
    for (int n = 1;; ++n) {
        const std::string name = base + (n == 1 ? "" : "_" + IntToStr(n));
        // A sound is known by its name whatever the letter case; a WAV becomes the MP3 of
        // the same name.
        const std::string mp3 = FindNoCase(folder, name + ".mp3");
        const std::string wav = FindNoCase(folder, name + ".wav");
        const std::string same = wave ? wav : mp3;
        // A name free for both extensions is taken with the source's own extension: Bell.wav into
        // a folder with bell.mp3 tries Bell, then returns Bell_2.wav.
        if (!FileExists(mp3) && !FileExists(wav)) return folder + name + ext;
        // An existing file of the same kind that is the source itself or has the same bytes is
        // reused, so callers skip the copy; a WAV is not reused when its MP3 name is taken,
        // because converting it would overwrite that MP3.
        if (FileExists(same) && (AnsiSameText(same, source) || SameBytes(same, source)) &&
            !(wave && FileExists(mp3)))
            return same;
    }
}

bool TFormSound::CopySound(const std::string& source, const std::string& dest) {
    // errno is cleared so SystemReason gives this copy's reason.
    errno = 0;
    if (CopyFile(source, dest, false)) return true;
    ShowError(
        FormatArgs(GetLangText("563", "The sound file \"%s\" cannot be copied to \"%s\": %s."),
                   {source, dest, SystemReason()}));
    return false;
}

void TFormSound::btnOpenClick() {
    if (FBusy) return;
    TFormSndBrowse chooser(this);
    chooser.FillList();
    // The chooser's 1 comes only from Enter or a double click; Esc and closing give 2.
    if (chooser.exec() != 1 || chooser.FileName().empty()) return;
    // A dialog without a file of its own puts the copy in the temporary work folder.
    const std::string folder = FFileName.empty() ? TempFolder : ExtractFilePath(FFileName);
    const std::string copy = SoundCopyName(folder, chooser.FileName());
    if (!FileExists(copy) && !CopySound(chooser.FileName(), copy)) return;
    FFileName = copy;
    FHasSound = true;
    btnAccept->SetEnabled(true);
    btnDelete->SetEnabled(true);
    btnPlay->SetEnabled(true);
}

void TFormSound::btnPlayClick() {
    if (FBusy) return;
    if (!FTale || !FTale->FPlayer) return;
    // Toggles: a click while playing stops the sound, otherwise the current file plays with the
    // flags as checked now.
    if (FTale->FPlayer->Mode() != mpPlaying)
        FTale->PlaySound(FFileName, GetSoundFlags());
    else
        FTale->FPlayer->Close();
}

void TFormSound::btnAcceptClick() {
    if (FBusy) return;
    // The conversion and its waits let messages through: one Accept at a time, and nothing
    // else meanwhile.
    FBusy = true;
    try {
        if (!FFileName.empty()) {
            // A sound outside TempFolder is copied there first, so the conversion and deletion
            // below never touch the original.
            if (!AnsiSameText(ExtractFilePath(FFileName), TempFolder)) {
                const std::string copy = SoundCopyName(TempFolder, FFileName);
                if (!FileExists(copy) && !CopySound(FFileName, copy)) {
                    FBusy = false;
                    return;
                }
                FFileName = copy;
            }
            // Only a WAV is converted; an MP3 is accepted as it is.
            if (LowerCase(ExtractFileExt(FFileName)) == ".wav") {
                ConvertToMp3();
                Delay(500);
            }
        }
    } catch (const std::exception& e) {
        // The WAV stays; the dialog stays open.
        FCoder->OnEndProcess(FCoder);
        pb->update();
        FBusy = false;
        ShowError(ErrorText(e));
        return;
    }
    // FBusy must be cleared before done, which refuses to close while it is set.
    FBusy = false;
    done(mrSoundAccept);
}

void TFormSound::ConvertToMp3() {
    // The MP3 takes the WAV's name, in the same folder.
    const std::string mp3 = ChangeFileExt(FFileName, ".mp3");
    // The encoder takes 16-bit PCM in one or two channels whose data follows a 44-byte
    // header to the end of the file, as the recorder writes it; any other WAV is turned
    // into that form first.
    const TWaveCheck check = CheckWave(FFileName);
    if (!check.Convertible())
        throw ELameError(
            TLangText("564", "This WAV file cannot be converted: %s.", {check.Problem}));
    int rate = int(check.Rate), channels = check.Channels;
    std::string input = FFileName;
    if (!check.Plain) {
        // A non-plain WAV is rewritten beside it with the .pcm extension and removed again
        // whatever the outcome.
        input = ChangeFileExt(FFileName, ".pcm");
        try {
            WriteEncoderWave(FFileName, input, rate, channels);
        } catch (const EWaveFileError& e) {
            DeleteFile(input);
            throw ELameError(
                TLangText("564", "This WAV file cannot be converted: %s.", {e.Reason}));
        } catch (...) {
            DeleteFile(input);
            throw;
        }
    }
    FCoder->SampleRate = uint32_t(rate);
    // Fixed settings: 96 kbit/s constant bitrate, mono or stereo after the source, with CRC.
    FCoder->Bitrate = 96;
    FCoder->MaxBitrate = 192;
    FCoder->SetMode(channels == 1 ? MONO : STEREO);
    FCoder->Quality = NORMAL_QUALITY;
    FCoder->SetEnableVBR(false);
    FCoder->WriteVBRHeader = false;
    FCoder->VBRQuality = 4;
    FCoder->Copyright = false;
    FCoder->Original = false;
    FCoder->CRC = true;
    FCoder->Private = false;
    FCoder->SetInputFiles({input});
    FCoder->SetOutputFiles({mp3});
    try {
        FCoder->Encode();
    } catch (const ELameError& e) {
        // Nothing half-made is kept: the WAV stays as it was.
        DeleteFile(mp3);
        if (input != FFileName) DeleteFile(input);
        // The encoder's refusal of the rate and channels is given in the terms of this WAV.
        if (e.Text().Key == "598")
            throw ELameError(TLangText("565",
                                       "This WAV file cannot be converted: the encoder does not "
                                       "take %d samples per second in %d channels.",
                                       {IntToStr(rate), IntToStr(channels)}));
        throw;
    } catch (...) {
        DeleteFile(mp3);
        if (input != FFileName) DeleteFile(input);
        throw;
    }
    if (input != FFileName) DeleteFile(input);
    // The pauses come before the WAV is made writable and deleted; only after both is FFileName
    // moved to the MP3.
    Delay(1000);
    SetReadOnly(FFileName, false);
    Delay(100);
    DeleteFile(FFileName);
    FFileName = mp3;
}

void TFormSound::btnDeleteClick() {
    if (FBusy) return;
    // The name is cleared before closing; ExecuteSoundDialog leaves the caller's name unchanged on
    // this result.
    FFileName.clear();
    done(mrSoundDelete);
}

void TFormSound::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        if (FBusy) return;
        // Esc ends a recording the normal way and keeps it, unlike closing through FormCloseQuery,
        // which throws it away.
        if (Recording()) StopRecording();
        done(2);
        return;
    }
    QDialog::keyPressEvent(e);
}

void TFormSound::FormCloseQuery() {
    if (Recording()) {
        // Closing in the middle of a recording abandons it.
        FAudioIn->StopImmediately();
        Delay(10);
        FWaveStream.reset();
        Delay(10);
        DeleteFile(FFileName);
        FRecordState = 0;
        Timer->stop();
    }
    // A sound still playing is stopped whenever the dialog closes.
    if (FTale && FTale->FPlayer && FTale->FPlayer->Mode() == mpPlaying) FTale->FPlayer->Close();
}

void TFormSound::done(int result) {
    // The close button during a stop or a conversion: the step ends first, and decides.
    if (FBusy) return;
    // Every close goes through here, including Esc, the buttons and reject.
    FormCloseQuery();
    QDialog::done(result);
}

// ---- Showing it for a tale's sound ----------------------------------------------------------

std::string WaveConversionProblem(const std::string& file) {
    // Empty when the file can be converted; otherwise the full message in the interface language,
    // as the chooser shows it.
    const TWaveCheck check = CheckWave(file);
    if (check.Convertible()) return "";
    return GetLangText(
        TLangText("564", "This WAV file cannot be converted: %s.", {check.Problem}));
}

QRect PlaceSoundDialog(const QSize& size, const QPoint& p, const QRect& area) {
    // Centres the size on the point, then pushes it inside the area: 340 by 240 at (100, 100) in
    // (0, 0, 1920, 1080) starts at (-70, -20) and moves to (0, 0).
    QRect r(p.x() - size.width() / 2, p.y() - size.height() / 2, size.width(), size.height());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    else if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.top() < area.top())
        r.moveTop(area.top());
    else if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    return r;
}

int ExecuteSoundDialog(QWidget* owner, TxTale* tale, std::string& name, TSoundFlags& flags,
                       const QPoint& screenPoint) {
    TFormSound dialog(owner, tale);
    // The sound's name is turned into its file; an empty name means no sound yet.
    dialog.FFileName = name.empty() ? std::string() : TxTale::GetSoundFileName(name);
    dialog.SetSoundFlags(flags);
    // A name whose file is missing opens the dialog as if it had no sound.
    dialog.FHasSound = FileExists(dialog.FFileName);
    QScreen* screen = QGuiApplication::screenAt(screenPoint);
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without any screen the dialog keeps the window manager's placement.
    if (screen) dialog.PlaceAt(screenPoint, screen->availableGeometry());
    const int result = dialog.exec();
    // Only an accepted, existing file changes the name and flags: the name becomes the file name
    // without its extension.
    if (result == mrSoundAccept && FileExists(dialog.FFileName)) {
        const std::string file = ExtractFileName(dialog.FFileName);
        name = file.substr(0, file.size() - ExtractFileExt(file).size());
        flags = dialog.GetSoundFlags();
    }
    return result;
}
