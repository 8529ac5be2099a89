// The editor's main window on a small program folder of its own, with its timers stopped so
// the tests tick them, a clock the tests advance, and mouse gestures on the page strip.
#pragma once

#include "Files.h"
#include "FolderGlobals.h"
#include "Startup.h"
#include "System.h"
#include "TestUtil.h"
#include "frmTale.h"
#include "pngSButton.h"
#include "xTale.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

class PagesFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VIMBRA_ALSA_DEVICE", "null", 1);
        IniFileName = SystemFolder + "vimbratale.ini";
        WriteFileBytes(IniFileName, "[general]\r\nLanguage=EN\r\n");
        PageInterval = 0;
        LoopMode = false;
        SetTickSource([this] { return now; });
        form = std::make_unique<TFormTale>();
        form->EnsureScreens();
        form->Timer1->stop();
        form->Timer2->stop();
        form->pbPages->setGeometry(54, 0, StripWidth, 50);
        form->FKeyModes = 0;
    }
    void TearDown() override {
        form.reset();
        SetTickSource({});
        PageInterval = 0;
        LoopMode = false;
        unsetenv("VIMBRA_ALSA_DEVICE");
    }

    // A tale of Count pages (the first one the tale starts with), page one shown.
    void MakePages(int count) {
        for (int i = 1; i < count; ++i)
            form->btnNewPageClick(form->btnNewPage);
        form->GoToPage(0);
        form->FTaleModified = false;
    }
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const auto& p : Tale->FPages->FList)
            ids.push_back(p->Id);
        return ids;
    }

    void Mouse(QEvent::Type type, int x, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
        const QPointF pos(x, 20);
        QMouseEvent e(type, pos, form->pbPages->mapToGlobal(pos),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, mods);
        QApplication::sendEvent(form->pbPages, &e);
    }
    void Press(int x, Qt::KeyboardModifiers mods = {}) {
        Mouse(QEvent::MouseButtonPress, x, Qt::LeftButton, mods);
    }
    void Move(int x, Qt::KeyboardModifiers mods = {}) {
        Mouse(QEvent::MouseMove, x, Qt::LeftButton, mods);
    }
    void Release(int x, Qt::KeyboardModifiers mods = {}) {
        Mouse(QEvent::MouseButtonRelease, x, Qt::NoButton, mods);
    }
    // A press on page Index at Into pixels from its slot's left edge (no strip offset).
    static int SlotX(int index, int into = 30) { return 3 + index * 62 + into; }

    static constexpr int StripWidth = 400;
    TTempDir dir;
    TFolderGlobals folders{dir.Path(), dir.Path(), dir / "VimbraTale/"};
    uint32_t now = 5000;
    std::unique_ptr<TFormTale> form;
};
