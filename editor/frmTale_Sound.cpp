// The editor's page speaker: playing, erasing and recording the page sound by the canvas tool,
// and the sound recorder's seams of the tale model.
#include "frmMsgBox.h"
#include "frmSound.h"
#include "frmTale.h"
#include "frmTale_Private.h"
#include "pngSButton.h"
#include "mAudioIO.h"

#include "Files.h"
#include "MediaPlayer.h"
#include "SysUtils.h"
#include "xTale.h"

namespace {

// The window whose tale the recorder's seams serve.
TFormTale* SoundOwner = nullptr;

} // namespace

void TFormTale::SetupSound() {
    SoundOwner = this;
    SoundInputPresent = WaveInDevicePresent;
    RecordSoundDialog = [this](std::string& name, TSoundFlags& flags, const QPoint& at) {
        return ExecuteSoundDialog(this, Tale, name, flags, at);
    };
    connect(this, &QObject::destroyed, [self = this] {
        if (SoundOwner != self) return;
        SoundOwner = nullptr;
        RecordSoundDialog = nullptr;
        SoundInputPresent = nullptr;
    });
}

void TFormTale::PageSoundCommand() {
    if (!Tale || !Tale->FPage) return;
    TPageRec& page = *Tale->FPage;
    auto error = [this](const char* key, const char* text) {
        MsgBox(this, GetLangText(key, text), GetLangText("101", "Error"), MB_ICONERROR, 0,
               LangCharset, GetLangText("105", "OK"));
    };
    switch (Tale->FTool) {
    case ttPoint:
        if (WaveOutDevicePresent())
            Tale->PlaySound(page.SoundName, page.SoundFlags);
        else
            error("122a", "You need a properly installed sound device to play sound!");
        break;
    case ttErase:
        Tale->StopSound();
        page.SoundName.clear();
        Tale->SetModified(true);
        UpdateSpeaker(ttPoint);
        if (!Tale->FStickyTool) btnPointClick(btnPoint);
        break;
    case ttRecord: {
        if (!SoundInputPresent || !SoundInputPresent()) {
            error("122b", "You need a properly installed sound device to take a record!");
            break;
        }
        Tale->StopSound();
        std::string name = page.SoundName;
        if (name.empty()) {
            name = "p" + IntToStr(page.Id);
            page.SoundFlags = 0;
        }
        TSoundFlags flags = page.SoundFlags;
        const QPoint at = ImgSpeaker->mapToGlobal(QPoint(ImgSpeaker->width() + 165, 136));
        const int result = Tale->RecordSound(name, flags, at);
        if (result == mrSoundAccept) {
            page.SoundName = name;
            page.SoundFlags = flags;
            Tale->SetModified(true);
            FPendingSound = TxTale::GetSoundFileName(name);
            if (flags & sfAutoPlay) {
                // One sound of a page starts by itself.
                for (int i = 0; i < img->Layers.Count(); ++i)
                    if (TFigure* f = Tale->FigureById(img->Layers[i]->Tag()))
                        f->FSoundFlags &= TSoundFlags(~sfAutoPlay);
            }
        } else if (result == mrSoundDelete) {
            page.SoundName.clear();
            page.SoundFlags = 0;
            Tale->SetModified(true);
            UpdateSpeaker(ttPoint);
        }
        if (!Tale->FStickyTool) btnPointClick(btnPoint);
        break;
    }
    default:
        break;
    }
}
