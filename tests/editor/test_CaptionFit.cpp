// Every caption of the main window's four screens fits its control at the window's design size,
// measured with the control's own font in English and Hungarian, with the program's real
// language files.
#include "frmTale.h"

#include "Startup.h"
#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "pngSButton.h"
#include "xTale.h"

#include "CodePage.h"
#include "Files.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// The room a control gives its caption; empty when it shows none.
struct TCaptionRoom {
    QString Text;
    // Only its width and height are used by Cut, not its place.
    QRect Room;
    // With wrapping, only single words must fit across, and the wrapped lines together must fit in
    // the height.
    bool Wraps = false;
    bool Scrolls = false; // an edit's text may run on past its width, but not its height
};

// Tries each control class in turn and returns the room of the first that matches; any other
// widget gives an empty Text, which the test then skips.
TCaptionRoom RoomOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return {l->text(), l->contentsRect(), l->wordWrap()};
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(c);
        opt.text = c->text();
        // Wraps and Scrolls stay false, so a check box's caption must fit on one line, in full.
        return {c->text(), c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c)};
    }
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return {b->text(), b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b)};
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // Where the edit paints its text, as its own painting finds it.
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.rect = e->contentsRect();
        // The frame width counts only when the edit has a frame, so the contents rect shrinks by
        // as much as the edit's own painting takes off.
        opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth,
                                                                 &opt, e)
                                      : 0;
        opt.midLineWidth = 0;
        opt.state |= QStyle::State_Sunken;
        const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
        // An empty edit is measured with a line of its font all the same.
        return {e->text().isEmpty() ? QString("Agy") : e->text(),
                r.marginsRemoved(e->textMargins()), false, true};
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.currentText = c->currentText();
        const QRect r = c->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                   QStyle::SC_ComboBoxEditField, c);
        // The current text is not measured: with Scrolls set, only one line of the font must fit
        // the edit field's height.
        return {QString("Agy"), r, false, true};
    }
    if (auto* b = qobject_cast<TPngSButton*>(w)) {
        const QString text = CpToQ(b->Caption());
        if (text.isEmpty()) return {};
        // The glyph and the spacing beside it come off the face inside the two-pixel border.
        const int glyph = b->Glyph().isNull() ? 0 : b->Glyph().width() / b->NumGlyphs();
        const int spacing = glyph > 0 ? std::max(b->Spacing(), 0) : 0;
        // For example, a 100 x 30 button with a 16-pixel glyph and spacing 4 leaves 100 - 4 - 16 -
        // 4 = 76 wide and 26 high.
        return {text, QRect(0, 0, b->width() - 4 - glyph - spacing, b->height() - 4)};
    }
    return {};
}

// What of Text is cut in Room with Font; '' when it fits.
std::string Cut(const QFont& font, const TCaptionRoom& c) {
    const QFontMetrics fm(font);
    // Runs of CR and LF split as one break, so "a\r\n\r\nb" gives two lines, not three.
    const QStringList lines = c.Text.split(QRegularExpression("[\r\n]+"));
    int height = 0;
    for (const QString& line : lines) {
        if (c.Wraps) {
            // The box is nearly unbounded in height, so only the room's width decides where the
            // line wraps.
            height += fm.boundingRect(QRect(0, 0, c.Room.width(), 100000), Qt::TextWordWrap, line)
                          .height();
            // A word cannot be broken, so any word wider than the room is cut even when the
            // wrapped height fits.
            for (const QString& word : line.split(' ', Qt::SkipEmptyParts))
                if (fm.horizontalAdvance(word) > c.Room.width())
                    return "word " + word.toStdString() + " wider than " +
                           std::to_string(c.Room.width());
        } else {
            // Each unwrapped line adds one font height; an edit or combo that scrolls skips the
            // width check.
            height += fm.height();
            if (!c.Scrolls && fm.horizontalAdvance(line) > c.Room.width())
                return std::to_string(fm.horizontalAdvance(line)) + " > " +
                       std::to_string(c.Room.width()) + " wide";
        }
    }
    // Heights are summed over all lines first: two lines of a 16-pixel font need 32, and a 30-high
    // room gives "32 > 30 high".
    if (height > c.Room.height())
        return std::to_string(height) + " > " + std::to_string(c.Room.height()) + " high";
    return {};
}

class CaptionFit : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder is written with no language files, then the program's real ENG and HUN files
        // are copied into its system folder.
        WriteProgramFolder(Dir.Path(), {}, true);
        for (const char* sign : {"ENG", "HUN"}) {
            const std::string name = std::string("VimbraTale_") + sign + ".lng";
            ASSERT_TRUE(CopyFile(Utf8ToCp(VIMBRA_PROGRAM_FOLDER) + "system/" + name,
                                 Dir / ("system/" + name), false));
        }
        // Emplaced only after the files are in place; declared after Dir, so it is destroyed
        // before the temporary folder goes.
        Folder.emplace(Dir.Path());
    }
    TTempDir Dir;
    std::optional<TUseProgramFolder> Folder;
};

} // namespace

TEST_F(CaptionFit, EveryCaptionFitsItsControlInBothLanguages) {
    auto form = std::make_unique<TFormTale>();
    form->show();
    QApplication::processEvents();
    // Taken once, after the first show; each screen in each language is resized back to this size.
    const QSize design = form->minimumSize();
    for (const char* sign : {"ENG", "HUN"}) {
        form->SetLanguage(sign);
        for (const char* screen : {"START", "WORK", "CONFIG", "ADDIN"}) {
            form->ChgPage(screen);
            // Clearing the window state first keeps a maximised screen from holding the window
            // above the design size.
            form->setWindowState(Qt::WindowNoState);
            form->resize(design);
            QApplication::processEvents();
            // On ADDIN each page of nbAddin is walked as well.
            std::vector<QWidget*> pages{form->nb->currentWidget()};
            if (std::string(screen) == "ADDIN")
                for (int i = 0; i < form->nbAddin->count(); ++i)
                    pages.push_back(form->nbAddin->widget(i));
            for (QWidget* page : pages)
                for (QWidget* w : page->findChildren<QWidget*>()) {
                    // isHidden is true only for a control hidden itself, so controls on a page not
                    // shown at the moment are still measured.
                    if (w->isHidden()) continue;
                    // List items are checked for height only: each row must hold at least one line
                    // of its item's font.
                    if (auto* list = qobject_cast<QListWidget*>(w))
                        for (int i = 0; i < list->count(); ++i) {
                            QListWidgetItem* item = list->item(i);
                            const QFontMetrics fm(item->font());
                            const QRect r = list->visualItemRect(item);
                            EXPECT_GE(r.height(), fm.height())
                                << sign << " " << screen << " " << w->objectName().toStdString()
                                << " item \"" << item->text().toStdString() << "\"";
                        }
                    const TCaptionRoom room = RoomOf(w);
                    if (room.Text.isEmpty()) continue;
                    // Measured with the control's own font, which may differ from the window's.
                    const std::string cut = Cut(w->font(), room);
                    EXPECT_EQ(cut, "")
                        << sign << " " << screen << " " << w->objectName().toStdString() << " "
                        << w->metaObject()->className() << " at " << w->x() << "," << w->y()
                        << " \"" << room.Text.toStdString() << "\" in " << room.Room.width() << "x"
                        << room.Room.height();
                }
        }
    }
}
