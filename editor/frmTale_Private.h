// The helpers the main window's units share: code page texts of controls, list and combo items
// with their code page text, the small control factories and the registry keys of the window.
#pragma once

#include <QColor>
#include <QString>

#include <string>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QWidget;
class TOwnerDrawDelegate;
class TPictureBox;
class TPngSButton;

// The player's build of the window's units (VIMBRA_PLAYER): the work screen only, without the
// editing features. Only the units that hold its differences are built twice.
#ifdef VIMBRA_PLAYER
constexpr bool PlayerBuild = true;
#else
constexpr bool PlayerBuild = false;
#endif

// The working state kept between runs, and the recent tales.
inline const char* const DefaultsKey = "Software\\Vimbra\\VimbraTale\\2.x\\Defaults";
inline const char* const HistoryKey = "Software\\Vimbra\\VimbraTale\\2.x\\History";
inline const char* const ProductKey = "Software\\Vimbra\\VimbraTale\\2.x\\";

// The window's colours.
inline const QColor clForm(210, 203, 180);
inline const QColor clNotebook(197, 188, 158);
inline const QColor clEdit(243, 238, 220);
inline const QColor clSplitter(182, 178, 156);
inline const QColor clCanvas(108, 104, 92);

// A code page text shown by Qt, and an edit's text in the code page.
QString Q(const std::string& s);
std::string Text(const QLineEdit* edit);

// A control's hint from the language file, and a label's caption.
void SetHint(QWidget* control, const std::string& key, const std::string& def);
void SetCaption(QLabel* label, const std::string& text);

// The colour behind a list's items, and the colour a control fills its background with.
QColor ListColor(const QWidget* list);
void SetListColor(QWidget* list, const QColor& color);
void SetBackColor(QWidget* control, const QColor& color);

// List and combo entries keep their code page text beside their display form; reading an
// index out of range gives ''.
std::string ItemText(const QListWidget* list, int index);
void AddItem(QListWidget* list, const std::string& text);
std::string ComboItem(const QComboBox* combo, int index);
void AddComboItem(QComboBox* combo, const std::string& text);
// A combo box's text: its selected entry, or the text given last when none matches.
std::string ComboText(const QComboBox* combo);
void SetComboText(QComboBox* combo, const std::string& text);

// A closed owner-drawn combo box shows its selected entry as its list draws it.
void DrawClosedComboAsItems(QComboBox* combo, TOwnerDrawDelegate* drawer);

int RightOf(const QWidget* w);
int BottomOf(const QWidget* w);

// Controls at a fixed place of their parent.
TPngSButton* NewButton(QWidget* parent, int x, int y, int w, int h); // a flat glyph button
QLabel* NewLabel(QWidget* parent, int x, int y, int w, int h);
QFrame* NewBevel(QWidget* parent, int x, int y, int w, int h);
TPictureBox* NewPicture(QWidget* parent, bool visible);

// The pictures and glyphs the window holds in its own layout; a missing one leaves it empty.
void LoadFormPicture(TPictureBox* picture, const std::string& control);
void LoadFormGlyph(TPngSButton* button, const std::string& control, int glyphs);
