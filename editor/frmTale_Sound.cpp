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

#include <QPointer>

namespace {

// The window whose tale the recorder's seams serve.
TFormTale* SoundOwner = nullptr;

} // namespace

void TFormTale::SetupSound() {
    SoundOwner = this;
    SoundInputPresent = WaveInDevicePresent;
    RecordSoundDialog = [this](std::string& name, TSoundFlags& flags, const QPoint& at) {
        QPointer<TFormTale> self(this);
        const uint64_t tale = FTaleGeneration;
        const int result = ExecuteSoundDialog(this, Tale, name, flags, at);
        // A tale opened or made while the dialog was up has no place for what it gives back:
        // it counts as cancelled, and the caller changes nothing.
        if (!self || self->FTaleGeneration != tale) return 2;
        return result;
    };
    connect(this, &QObject::destroyed, [self = this] {
        if (SoundOwner != self) return;
        SoundOwner = nullptr;
        RecordSoundDialog = nullptr;
        SoundInputPresent = nullptr;
    });
}

// The page record is looked up again after the recording dialog: the dialog runs the event loop,
// and the page may have gone meanwhile.
TPageRec* TFormTale::PageById(int32_t id) const {
    if (!Tale || !Tale->FPages) return nullptr;
    for (const auto& page : Tale->FPages->FList)
        if (page && page->Id == id) return page.get();
    return nullptr;
}

void TFormTale::PageSoundCommand() {
    if (!Tale || !Tale->FPage) return;
    auto error = [this](const char* key, const char* text) {
        MsgBox(this, GetLangText(key, text), GetLangText("101", "Error"), MB_ICONERROR, 0,
               LangCharset, GetLangText("105", "OK"));
    };
    switch (Tale->FTool) {
    case ttPoint:
        if (WaveOutDevicePresent())
            Tale->PlaySound(Tale->FPage->SoundName, Tale->FPage->SoundFlags);
        else
            error("122a", "You need a properly installed sound device to play sound!");
        break;
    case ttErase:
        Tale->StopSound();
        Tale->FPage->SoundName.clear();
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
        TPageRec* before = Tale->FPage;
        const int32_t pageId = before->Id;
        std::string name = before->SoundName;
        if (name.empty()) {
            name = "p" + IntToStr(pageId);
            before->SoundFlags = 0;
        }
        TSoundFlags flags = before->SoundFlags;
        const QPoint at = ImgSpeaker->mapToGlobal(QPoint(ImgSpeaker->width() + 165, 136));
        QPointer<TFormTale> self(this);
        const int result = Tale->RecordSound(name, flags, at);
        if (!self || !Tale) return;
        // The page the dialog was opened for, if the tale still has it; the result of a page
        // that has gone is dropped.
        TPageRec* page = PageById(pageId);
        if (!page) break;
        const bool shown = page == Tale->FPage;
        if (result == mrSoundAccept) {
            page->SoundName = name;
            page->SoundFlags = flags;
            Tale->SetModified(true);
            FPendingSound = TxTale::GetSoundFileName(name);
            if ((flags & sfAutoPlay) && shown) {
                // One sound of a page starts by itself.
                for (int i = 0; i < img->Layers.Count(); ++i)
                    if (TFigure* f = Tale->FigureById(img->Layers[i]->Tag()))
                        f->FSoundFlags &= TSoundFlags(~sfAutoPlay);
            }
        } else if (result == mrSoundDelete) {
            page->SoundName.clear();
            page->SoundFlags = 0;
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
