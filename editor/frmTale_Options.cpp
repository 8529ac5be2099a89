// The main window's user rights, the options screen that edits them with the working folders,
// the working state kept in the registry between runs, and full-screen mode.
#include "frmTale.h"
#include "frmTale_Private.h"

#include "CodePage.h"
#include "Files.h"
#include "IniFiles.h"
#include "MediaPlayer.h"
#include "Registry.h"
#include "Startup.h"
#include "StringGrid.h"
#include "WindowMessages.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "frmMsgBox.h"
#include "pngSButton.h"
#include "utils_GENERAL.h"
#include "UiLanguage.h"
#include "xTale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace {

// Saved bounds brought onto the work area of the screen they name (else the window's own): a
// size from another monitor or a damaged store would ask the canvas for more than it can hold.
QRect OnScreen(QWidget* window, int left, int top, int width, int height) {
    QScreen* screen = QGuiApplication::screenAt(QPoint(left, top));
    if (!screen) screen = window->screen();
    if (!screen) return QRect(left, top, width, height);
    const QRect area = screen->availableGeometry();
    // The position is the frame's, the size the client's; a window not shown yet has no frame.
    const int frameW = std::max(window->frameGeometry().width() - window->width(), 0);
    const int frameH = std::max(window->frameGeometry().height() - window->height(), 0);
    // The window never gets smaller than its minimum, so that is what is placed.
    const int w = std::max(std::min(width, area.width() - frameW), window->minimumWidth());
    const int h = std::max(std::min(height, area.height() - frameH), window->minimumHeight());
    const auto place = [](int64_t at, int64_t from, int64_t room, int64_t size) {
        return int(std::clamp(at, from, from + std::max<int64_t>(room - size, 0)));
    };
    return QRect(place(left, area.left(), area.width(), w + frameW),
                 place(top, area.top(), area.height(), h + frameH), w, h);
}

// The value of a right: the first non-empty one of this user on this computer, any user on
// this computer, this user on any computer, and the general section.
std::string ReadPolicy(TIniFile& ini, const std::string& key, const std::string& def) {
    const std::string computer = GetComputerNameStr();
    const std::string user = GetUserNameStr();
    for (const std::string& section :
         {computer + "." + user, computer + ".*", "*." + user, std::string("general")}) {
        const std::string value = ini.ReadString(section, key, "");
        if (!value.empty()) return value;
    }
    return def;
}

// The three options that sit beside the rights on the options screen and in the settings file.
enum TOption { opNone, opAutoPlay, opShowAdvanced, opAdvanced };

// The user rights and the options beside them, in the order the settings file is written in.
// A right is switched off by its global and is on unless its value is "0"; an option is on
// only when its value is "1".
struct TUserRight {
    QCheckBox* TFormTale::*Box;
    bool* Off;           // the global that switches the right off; none for an option
    TOption Option;      // which option, for a row without a global
    const char* Key;     // the settings key, spelled as the settings file is written
    const char* TextKey; // the check box caption: language text key and English default
    const char* Text;
    const char* Default; // the value while the settings file has none
    int Policy;          // the field of the policy string, 0 for none
};

const TUserRight UserRights[] = {
    {&TFormTale::cbOptionsLngMenu, &NoLngMenu, opNone, "LngMenu", "404a", "Language menu enabled",
     "1", 1},
    {&TFormTale::cbOptionsTopic, &NoChgTopic, opNone, "ChgTopic", "404i", "Enable topic list", "1",
     2},
    {&TFormTale::cbOptionsWordList, &NoWordList, opNone, "WordList", "404b",
     "Show / hide word list enabled", "1", 3},
    {&TFormTale::cbOptionsRecord, &NoRecord, opNone, "Record", "404d", "Taking records enabled",
     "1", 4},
    {&TFormTale::cbOptionsPrint, &NoPrint, opNone, "Print", "404e", "Printing enabled", "1", 5},
    {&TFormTale::cbOptionsSound, &NoSound, opNone, "Sound", "404c", "Playing sound files enabled",
     "1", 6},
    {&TFormTale::cbOptionsWEB, &NoWeb, opNone, "Web", "404f", "WEB enabled", "1", 7},
    {&TFormTale::cbOptionsAutoplay, nullptr, opAutoPlay, "AutoPlay", "404j",
     "Sound autoplay while editing", "0", 0},
    {&TFormTale::cbOptionsShowAdv, nullptr, opShowAdvanced, "ShowAdv", "404g",
     "Show advanced mode switch", "1", 0},
    {&TFormTale::cbOptionsAdv, nullptr, opAdvanced, "Advanced", "404h", "Advanced user", "1", 8},
};

bool IsOn(const TUserRight& right, const std::string& value) {
    return right.Off ? value != "0" : value == "1";
}

// Whether the right or option is in effect now.
bool Allowed(const TFormTale& form, const TUserRight& right) {
    if (right.Off) return !*right.Off;
    switch (right.Option) {
    case opAutoPlay:
        return Tale && Tale->FAutoPlay;
    case opShowAdvanced:
        return !form.cbAdvanced->isHidden();
    case opAdvanced:
        return form.cbAdvanced->isChecked();
    default:
        return false;
    }
}

void SetAllowed(TFormTale& form, const TUserRight& right, bool on) {
    if (right.Off) {
        *right.Off = !on;
        return;
    }
    switch (right.Option) {
    case opAutoPlay:
        if (Tale) Tale->FAutoPlay = on;
        break;
    case opShowAdvanced:
        form.cbAdvanced->setVisible(on);
        break;
    case opAdvanced:
        form.cbAdvanced->setChecked(on);
        break;
    default:
        break;
    }
}

// The settings the options screen could not write, by key in upper case: they hold for the
// session, and the screen shows them again rather than the file's older values.
std::map<std::string, std::string> UnsavedOptions;

// The longest line, in characters, of the options screen's messages.
constexpr size_t MessageWidth = 64;

// A text of lines of at most Width characters: each line broken at its last blank within the
// width, a longer word left whole on a line of its own.
std::string WrapLines(const std::string& text, size_t width) {
    std::string r;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (line.size() > width) {
            size_t cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) cut = line.find(' ', width);
            if (cut == std::string::npos) break;
            r += line.substr(0, cut) + '\r';
            line.erase(0, cut + 1);
        }
        r += line;
        if (end == text.size()) break;
        r += '\r';
        start = end + 1;
    }
    return r;
}

// Runs Then once Window has been shown, after the showing is done.
void WhenFirstShown(QWidget* window, std::function<void()> then) {
    class TShowWatch : public QObject {
      public:
        TShowWatch(QWidget* w, std::function<void()> f) : QObject(w), FThen(std::move(f)) {}

      protected:
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (e->type() != QEvent::Show) return false;
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(parent(), std::move(FThen), Qt::QueuedConnection);
            deleteLater();
            return false;
        }

      private:
        std::function<void()> FThen;
    };
    window->installEventFilter(new TShowWatch(window, std::move(then)));
}

} // namespace

bool TFormTale::ForceWorkFolderOrSay(const std::string& folder) {
    if (ForceWorkFolder(folder)) return true;
    std::string text = Format(GetLangText("203", "Cannot create work folder: |%s"), folder);
    if (WorkFolderNameUnsafe(folder))
        text += "\r" + WrapLines(GetLangText("401e", "Its name holds a variable that is not known "
                                                     "here (a name between per cent signs). "
                                                     "Correct the folder on the options screen."),
                                 MessageWidth);
    MsgBox(this, text, GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset,
           GetLangText("105", "OK"));
    return false;
}

// ---- The options screen ---------------------------------------------------------------------

void TFormTale::BuildConfigPage() {
    auto* fill = new QVBoxLayout(pageConfig);
    fill->setContentsMargins(0, 0, 0, 0);
    panelOptions = new TPanel(pageConfig);
    fill->addWidget(panelOptions);
    panelOptions->OnResize = [this] { panelOptionsResize(); };
    QWidget* p = panelOptions;
    shOptions = new TShape(p);
    bevelConfigHeader = NewBevel(p, 3, 3, 600, 44);
    lblConfigTitle = NewLabel(p, 15, 10, 400, 30);
    btnConfigBack = NewButton(p, 550, 3, 44, 44);
    // The folder labels take the whole row pitch, so the form's 19-pixel font is not cut.
    lblOptionsPath = NewLabel(p, 10, 52, 400, 22);
    lblOptionsBkPath = NewLabel(p, 20, 74, 150, 21);
    lblOptionsFigPath = NewLabel(p, 20, 95, 150, 21);
    lblOptionsSndPath = NewLabel(p, 20, 116, 150, 21);
    lblOptionsTalePath = NewLabel(p, 20, 137, 150, 21);
    QLineEdit** edits[] = {&eOptionsBkPath, &eOptionsFigPath, &eOptionsSndPath, &eOptionsTalePath};
    QPushButton** browse[] = {&btnOptionsBkPath, &btnOptionsFigPath, &btnOptionsSndPath,
                              &btnOptionsTalePath};
    for (int i = 0; i < 4; ++i) {
        *edits[i] = new QLineEdit(p);
        (*edits[i])->setGeometry(180, 74 + 21 * i, 300, 20);
        // Inside its frame a 20-pixel edit holds 18: the form's face at a size whose lines,
        // descenders and all, fit in that.
        QFont text;
        text.setPixelSize(15);
        (*edits[i])->setFont(text);
        *browse[i] = new QPushButton("...", p);
        // A row is 20 pixels high: the dots take a smaller size of the form's face.
        QFont dots;
        dots.setPixelSize(12);
        (*browse[i])->setFont(dots);
        (*browse[i])->setGeometry(485, 74 + 21 * i, 25, 20);
        SetTag(*browse[i], i + 1);
        QPushButton* b = *browse[i];
        connect(b, &QPushButton::clicked, this, [this, b] { btnOptionsBrowsePathClick(b); });
    }
    bevelConfigPath = NewBevel(p, 3, 160, 600, 5);
    lblOptionsRights = NewLabel(p, 10, 170, 400, 22);
    bevelSep = NewBevel(p, 290, 195, 2, 140);
    QCheckBox** left[] = {&cbOptionsLngMenu, &cbOptionsTopic, &cbOptionsWordList, &cbOptionsWEB,
                          &cbOptionsPrint};
    QCheckBox** right[] = {&cbOptionsSound, &cbOptionsRecord, &cbOptionsAutoplay, &cbOptionsShowAdv,
                           &cbOptionsAdv};
    for (int i = 0; i < 5; ++i) {
        *left[i] = new QCheckBox(p);
        (*left[i])->setGeometry(20, 195 + 29 * i, 260, 24);
        *right[i] = new QCheckBox(p);
        (*right[i])->setGeometry(310, 195 + 29 * i, 260, 24);
    }
    bevelConfigRights = NewBevel(p, 3, 346, 600, 5);
    lblStartup = NewLabel(p, 10, 356, 400, 22);
    lblStartupLng = NewLabel(p, 20, 384, 100, 24);
    coStartupLng = new QComboBox(p);
    coStartupLng->setGeometry(130, 382, 160, 28);
    auto* startupLngDrawer = new TOwnerDrawDelegate(22, coStartupLng);
    startupLngDrawer->OnDrawItem = [this](QPainter& p, int index, bool selected, const QRect& r) {
        coStartupLngDrawItem(p, index, selected, r);
    };
    coStartupLng->setItemDelegate(startupLngDrawer);
    DrawClosedComboAsItems(coStartupLng, startupLngDrawer);
    lblStartupTopic = NewLabel(p, 300, 384, 80, 24);
    coStartupTopic = new QComboBox(p);
    coStartupTopic->setGeometry(390, 382, 200, 28);
    btnStoreOptions = NewButton(p, 400, 430, 190, 33);
    btnStoreOptions->SetFlat(false);
    ConnectClick(btnConfigBack, &TFormTale::btnConfigBackClick);
    ConnectClick(btnStoreOptions, &TFormTale::btnStoreOptionsClick);
    connect(coStartupLng, &QComboBox::activated, this, [this] { coStartupLngClick(coStartupLng); });
}

void TFormTale::panelOptionsResize() {
    const int w = panelOptions->width();
    const int h = panelOptions->height();
    btnConfigBack->move(w - btnConfigBack->width() - 5,
                        (bevelConfigHeader->height() - btnConfigBack->height()) / 2);
    btnStoreOptions->setGeometry(w - 200, h - 43, 190, 33);
    bevelConfigPath->setGeometry(3, 160, w - 6, 5);
    bevelConfigRights->setGeometry(3, 346, w - 6, 5);
    bevelSep->move(w / 2 - 10, bevelSep->y());
    for (QCheckBox* c :
         {cbOptionsLngMenu, cbOptionsTopic, cbOptionsWordList, cbOptionsWEB, cbOptionsPrint})
        c->resize(std::max(bevelSep->x() - cbOptionsLngMenu->x() - 5, 0), c->height());
    const int rightLeft = bevelSep->x() + 20;
    for (QCheckBox* c :
         {cbOptionsSound, cbOptionsRecord, cbOptionsAutoplay, cbOptionsShowAdv, cbOptionsAdv})
        c->setGeometry(rightLeft, c->y(), std::max(w - rightLeft - 5, 0), c->height());
}

void TFormTale::ShowConfigPage() {
    coStartupTopic->clear();
    for (int i = 0; i < coGroups->count(); ++i)
        AddComboItem(coStartupTopic, ComboItem(coGroups, i));
    SetConfigTexts();
    FillOptions();
    nb->SetActivePage("CONFIG");
    LayoutConfigPage();
}

void TFormTale::SetConfigTexts() {
    SetHint(btnConfigBack, "208", "Back to main menu");
    SetCaption(lblConfigTitle, GetLangText("400", "Options"));
    SetCaption(lblOptionsPath, GetLangText("401", "Working folders"));
    SetCaption(lblOptionsBkPath, GetLangText("401a", "Backgrounds") + ":");
    SetCaption(lblOptionsFigPath, GetLangText("401b", "Figures") + ":");
    SetCaption(lblOptionsSndPath, GetLangText("401d", "Sounds") + ":");
    SetCaption(lblOptionsTalePath, GetLangText("401c", "Tales") + ":");
    for (QPushButton* b :
         {btnOptionsBkPath, btnOptionsFigPath, btnOptionsSndPath, btnOptionsTalePath})
        SetHint(b, "402", "Browsing folder");
    btnStoreOptions->SetCaption("  " + GetLangText("403", "Save options"));
    SetCaption(lblOptionsRights, GetLangText("404", "User rights"));
    for (const TUserRight& r : UserRights)
        (this->*r.Box)->setText(Q(" " + GetLangText(r.TextKey, r.Text)));
    SetCaption(lblStartup, GetLangText("405", "Startup parameters"));
    SetCaption(lblStartupLng, GetLangText("405a", "Language") + ":");
    SetCaption(lblStartupTopic, GetLangText("405b", "Topic") + ":");

    // Labels in the canvas colour; those inside the options panel and the check boxes
    // on the options background.
    const QColor back = shOptions->BrushColor();
    for (QLabel* l : panelOptions->findChildren<QLabel*>()) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, img->Color());
        p.setColor(QPalette::Window, back);
        l->setPalette(p);
    }
    for (QCheckBox* c : panelOptions->findChildren<QCheckBox*>()) {
        QPalette p = c->palette();
        p.setColor(QPalette::Window, back);
        c->setPalette(p);
    }
}

void TFormTale::LayoutConfigPage() {
    int x = 20;
    for (QLabel* l : {lblOptionsBkPath, lblOptionsFigPath, lblOptionsSndPath, lblOptionsTalePath})
        x = std::max(x, l->fontMetrics().horizontalAdvance(l->text()));
    x += 30;
    const int browseLeft = width() - 35;
    for (QPushButton* b :
         {btnOptionsBkPath, btnOptionsFigPath, btnOptionsSndPath, btnOptionsTalePath})
        b->move(browseLeft, b->y());
    for (QLineEdit* e : {eOptionsBkPath, eOptionsFigPath, eOptionsSndPath, eOptionsTalePath})
        e->setGeometry(x, e->y(), std::max(browseLeft - x - 5, 0), e->height());
    lblStartupLng->resize(lblStartupLng->fontMetrics().horizontalAdvance(lblStartupLng->text()) + 4,
                          lblStartupLng->height());
    coStartupLng->move(RightOf(lblStartupLng) + 10, coStartupLng->y());
    lblStartupTopic->resize(
        lblStartupTopic->fontMetrics().horizontalAdvance(lblStartupTopic->text()) + 4,
        lblStartupTopic->height());
    lblStartupTopic->move(RightOf(coStartupLng) + 10, lblStartupTopic->y());
    coStartupTopic->setGeometry(
        RightOf(lblStartupTopic) + 10, coStartupTopic->y(),
        std::max(panelOptions->width() - RightOf(lblStartupTopic) - 10 - 10, 0),
        coStartupTopic->height());
}

// ---- User rights ---------------------------------------------------------------------------

bool TFormTale::LoadPolicies() {
    if (!FileExists(IniFileName)) return false;
    TIniFile ini(IniFileName);
    for (const TUserRight& r : UserRights)
        SetAllowed(*this, r, IsOn(r, ReadPolicy(ini, r.Key, r.Default)));
    const std::string language = ReadPolicy(ini, "language", LanguageCode);
    if (!language.empty()) {
        StartLanguage = language;
        LanguageCode = UpperCase(language);
    }
    CurrentTopic = ReadPolicy(ini, "topic", "");
    return true;
}

// The rights with a field in the policy string, in the order of their fields: "1" or "0" each.
std::string TFormTale::GetPolicies() {
    std::string s;
    for (const TUserRight& r : UserRights)
        if (r.Policy > 0) s += std::string(s.empty() ? "" : ",") + (Allowed(*this, r) ? "1" : "0");
    return s;
}

void TFormTale::ApplyPolicies(const std::string& policies) {
    for (const TUserRight& r : UserRights)
        if (r.Policy > 0) SetAllowed(*this, r, IsOn(r, GetField(policies, r.Policy, ',')));

    // The encoder library is linked into the program, so only the device and the right count.
#ifndef VIMBRA_PLAYER
    CanRecord = SoundInputPresent && SoundInputPresent() && !NoRecord;
#endif
    FSoundAllowed = WaveOutDevicePresent() && !NoSound;

    lbLanguages->setEnabled(!NoLngMenu);
    // A call made while the window is being created runs the window's own word-list handler,
    // also when the screens are made later.
    const bool creating = !FCreated;
    OnScreens([this, creating] { ApplyScreenPolicies(creating); });
}

// The rights' part on the work screen: the printer is looked for here, as only the print
// buttons need it.
void TFormTale::ApplyScreenPolicies(bool creating) {
    btnRecord->SetEnabled(!NoRecord);
    const bool canPrint = !NoPrint && PrinterInstalled();
    btnMonoPrint->SetEnabled(canPrint);
    btnColorPrint->SetEnabled(canPrint);
    FPrinterMissing = !NoPrint && !canPrint;
    UpdatePrintHints();
    btnWeb->setVisible(FileExists(FWebToolPath));
    btnWeb->SetEnabled(!btnWeb->isHidden() && !NoWeb);
    btnBack->setVisible(true);
    coGroups->setEnabled(!NoChgTopic);
    btnWordList->SetEnabled(!NoWordList);
    List->setVisible(btnWordList->Enabled());
    if (creating)
        TFormTale::btnWordListClick(nullptr);
    else
        btnWordListClick(nullptr);
}

// The options screen from the settings file, each value defaulting to what is in effect now.
void TFormTale::FillOptions() {
    TIniFile ini(IniFileName);
    FLoadedOptions.clear();
    auto read = [this, &ini](const char* key, const std::string& def) {
        const auto unsaved = UnsavedOptions.find(UpperCase(key));
        if (unsaved != UnsavedOptions.end()) return unsaved->second;
        const std::string value = ini.ReadString("GENERAL", key, def);
        FLoadedOptions[UpperCase(key)] = value;
        return value;
    };
    eOptionsBkPath->setText(Q(read("pathBACKGROUND", BackgroundFolder)));
    eOptionsFigPath->setText(Q(read("pathFIGURE", FigureFolder)));
    eOptionsSndPath->setText(Q(read("pathSOUND", SoundFolder)));
    eOptionsTalePath->setText(Q(read("pathTALE", TaleFolder)));
    for (const TUserRight& r : UserRights)
        (this->*r.Box)->setChecked(IsOn(r, read(r.Key, Allowed(*this, r) ? "1" : "0")));
    StartLanguage = read("LANGUAGE", LanguageCode);
    CurrentTopic = read("TOPIC", "");

    coStartupLng->setCurrentIndex(coStartupLng->count() > 0 ? 0 : -1);
    for (int i = coStartupLng->count() - 1; i >= 0; --i)
        if (SameText(GetField(ComboItem(coStartupLng, i), 2, '='), StartLanguage)) {
            coStartupLng->setCurrentIndex(i);
            break;
        }
    coStartupLngClick(this);
    coStartupTopic->setCurrentIndex(-1);
    for (int i = 0; i < coStartupTopic->count(); ++i)
        if (ComboItem(coStartupTopic, i) == CurrentTopic) {
            coStartupTopic->setCurrentIndex(i);
            break;
        }
}

void TFormTale::SaveOptions() {
    const int lng = coStartupLng->currentIndex();
    StartLanguage = lng > 0 ? GetField(ComboItem(coStartupLng, lng), 2, '=') : "";
    CurrentTopic = ComboItem(coStartupTopic, coStartupTopic->currentIndex());
    std::vector<std::pair<std::string, std::string>> values = {
        {"pathBACKGROUND", Text(eOptionsBkPath)},
        {"pathFIGURE", Text(eOptionsFigPath)},
        {"pathSOUND", Text(eOptionsSndPath)},
        {"pathTALE", Text(eOptionsTalePath)}};
    for (const TUserRight& r : UserRights)
        values.emplace_back(r.Key, Allowed(*this, r) ? "1" : "0");
    values.emplace_back("LANGUAGE", UpperCase(StartLanguage));
    values.emplace_back("TOPIC", CurrentTopic);

    // One write for all of them: the file never holds half of a save.
    TIniFile ini(IniFileName);
    try {
        ini.BeginUpdate();
        for (const auto& [key, value] : values) {
            // A value the user left as it was shown, which another window has changed in the
            // file since, keeps that window's change.
            const auto loaded = FLoadedOptions.find(UpperCase(key));
            if (loaded != FLoadedOptions.end() && loaded->second == value &&
                ini.ReadString("GENERAL", key, value) != value)
                continue;
            ini.WriteString("GENERAL", key, value);
        }
        ini.EndUpdate();
        for (const auto& [key, value] : values)
            FLoadedOptions[UpperCase(key)] = ini.ReadString("GENERAL", key, value);
        UnsavedOptions.clear();
    } catch (const std::exception&) {
        for (const auto& [key, value] : values)
            UnsavedOptions[UpperCase(key)] = value;
        throw;
    }
}

void TFormTale::SaveDefaults() {
    try {
        TRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKey(DefaultsKey, true)) return;
        reg.WriteString("Language", LanguageCode);
        reg.WriteString("ActGroup", CurrentTopic);
        const std::string item = ItemText(List, List->currentRow());
        reg.WriteString("ActItem", item.empty() ? "" : item.substr(1));
        const QRect r(pos(), size());
        reg.WriteString("Bounds", std::to_string(r.left()) + "," + std::to_string(r.top()) + "," +
                                      std::to_string(r.width()) + "," + std::to_string(r.height()));
        reg.WriteString("File", Tale->FFileName);
        reg.WriteInteger("ActPage", Tale->PageIndex());
        reg.WriteInteger("DiaOffset", FStripOffset);
        reg.WriteBool("ListVisible", !List->isHidden());
        const QListWidgetItem* top = List->itemAt(0, 0);
        reg.WriteInteger("ListTopIndex", top ? List->row(top) : 0);
        reg.WriteInteger("ListItemIndex", List->currentRow());
        reg.WriteString("Policies", GetPolicies());
    } catch (const std::exception& e) {
        WriteLog(std::string("Working state not saved: ") + e.what());
    }
}

void TFormTale::RestoreDefaults() {
    try {
        TRegistry reg(HKEY_CURRENT_USER);
        if (reg.OpenKey(DefaultsKey, false)) {
            if (reg.ValueExists("Language")) LanguageCode = UpperCase(reg.ReadString("Language"));
            if (reg.ValueExists("ActGroup")) CurrentTopic = reg.ReadString("ActGroup");
            if (reg.ValueExists("ActItem")) CurrentTopicItem = reg.ReadString("ActItem");
            ChgPage("START");
            ChgPage("WORK");
            auto readInt = [&reg](const char* name, int& value) {
                try {
                    if (!reg.ValueExists(name)) return false;
                    value = reg.ReadInteger(name);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            };
            // The state of an unsaved tale has an empty file name: nothing to open then, but
            // the rest of the state still holds.
            if (reg.ValueExists("File")) {
                const std::string file = reg.ReadString("File");
                if (!file.empty()) OpenTaleFile(file);
                int v = 0;
                if (readInt("ActPage", v) && v >= 0 && v < Tale->PageCount()) {
                    GoToPage(v);
                    pbPages->update();
                }
                if (reg.ValueExists("Bounds")) {
                    const std::string b = reg.ReadString("Bounds");
                    int n[4];
                    bool good = CountFields(b, ',') == 4;
                    for (int i = 0; good && i < 4; ++i)
                        good = TryStrToInt(Trim(GetField(b, i + 1, ',')), n[i]);
                    if (good && n[2] > 0 && n[3] > 0) {
                        const QRect r = OnScreen(this, n[0], n[1], n[2], n[3]);
                        move(r.topLeft());
                        resize(r.size());
                    }
                }
                if (readInt("DiaOffset", v)) FStripOffset = v;
                if (readInt("ListVisible", v)) {
                    List->setVisible(v != 0);
                    btnWordListClick(nullptr);
                }
                if (readInt("ListTopIndex", v) && v >= 0 && v < List->count())
                    List->scrollToItem(List->item(v), QAbstractItemView::PositionAtTop);
                if (readInt("ListItemIndex", v) && v >= -1 && v < List->count())
                    List->setCurrentRow(v);
                if (reg.ValueExists("Policies")) ApplyPolicies(reg.ReadString("Policies"));

                if (!CurrentTopicItem.empty()) {
                    if (CurrentTopicItem[0] == '#') {
                        Tale->SetBackground(CurrentTopicItem.substr(1));
                    } else {
                        for (int i = 0; i < List->count(); ++i)
                            if (SameText(ItemText(List, i).substr(
                                             std::min<size_t>(1, ItemText(List, i).size())),
                                         CurrentTopicItem)) {
                                List->setCurrentRow(i);
                                break;
                            }
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("Working state not restored: ") + e.what());
    }
    show();
}

void TFormTale::SetFullScreen(bool value) {
    FullScreenMode = value;
    OnScreens([this, value] { SetFullScreenPanels(value); });
    if (!isVisible()) {
        // A window that starts in full screen is in that state when it is first shown.
        setWindowState(value ? windowState() | Qt::WindowFullScreen
                             : windowState() & ~Qt::WindowFullScreen);
        // Without a window manager nobody gives it the screen's size: it takes it itself once
        // shown, and keeps the size it was given until then for leaving full screen.
        if (value)
            WhenFirstShown(this, [this] {
                if (!FullScreenMode) return;
                FWindowBeforeFullScreen = true;
                FStateBeforeFullScreen = windowState() & ~Qt::WindowFullScreen;
                FGeometryBeforeFullScreen = geometry();
                // Placing the window before it was shown may have taken its state.
                setWindowState(windowState() | Qt::WindowFullScreen);
                if (!WindowManagerRunning())
                    if (QScreen* s = screen()) setGeometry(s->geometry());
            });
        return;
    }
    // One switch of the window at a time: presses that come while the window manager (or the
    // X server) carries a switch out only set the state wanted, and the next switch, if any,
    // starts once this one has ended. The window stays mapped throughout: its frame is the
    // window manager's to take away in full screen, so the window is never made anew.
    if (!FFullScreenSwitching) SwitchFullScreen();
}

void TFormTale::SwitchFullScreen() {
    const bool value = FullScreenMode;
    FFullScreenSwitching = true;
    FFullScreenSwitchedTo = value;
    Qt::WindowStates state = windowState() & ~(Qt::WindowFullScreen | Qt::WindowMinimized);
    QRect bounds;
    if (value) {
        // Taken between switches only, so that it is the window as the user had it.
        if (!(windowState() & Qt::WindowFullScreen)) {
            FWindowBeforeFullScreen = true;
            FStateBeforeFullScreen = windowState();
            FGeometryBeforeFullScreen = geometry();
        }
        // The whole screen, as the window's own when it starts in full screen.
        state |= Qt::WindowFullScreen;
        if (QScreen* s = screen()) bounds = s->geometry();
    } else if (FWindowBeforeFullScreen) {
        FWindowBeforeFullScreen = false;
        state = FStateBeforeFullScreen & ~(Qt::WindowFullScreen | Qt::WindowMinimized);
        bounds = FGeometryBeforeFullScreen;
    }
    setWindowState(state);
    // Without a window manager nobody else gives a window the size its state asks for; with
    // one, a window given back in no state of size of its own takes the place it had.
    const bool sized = value || (state & Qt::WindowMaximized);
    const bool own = !bounds.isEmpty() && (!WindowManagerRunning() || !sized);
    if (own) setGeometry(bounds);
    // The switch has ended once the window shows the place it asks for, or, where that is the
    // window manager's to choose, once it is shown and has held still a moment; a window
    // manager that does not answer at all does not hold the next switch up for long.
    FFullScreenTarget = bounds;
    FFullScreenSwitchTime.start();
    FFullScreenSteady = 0;
    FFullScreenLastGeometry = QRect();
    if (!FFullScreenSettle) {
        FFullScreenSettle = new QTimer(this);
        FFullScreenSettle->setInterval(FullScreenSettleMs);
        connect(FFullScreenSettle, &QTimer::timeout, this, [this] { FullScreenSettleStep(); });
    }
    FFullScreenSettle->start();
}

void TFormTale::FullScreenSettleStep() {
    const QRect now = geometry();
    FFullScreenSteady = now == FFullScreenLastGeometry ? FFullScreenSteady + 1 : 0;
    FFullScreenLastGeometry = now;
    const QWindow* w = windowHandle();
    const bool exposed = w && w->isVisible() && w->isExposed();
    const bool placed = FFullScreenTarget.isEmpty() || now == FFullScreenTarget;
    // Held still a fifth of a second where it shows what it asked for, a second otherwise.
    const int steadyFor = (placed ? 200 : 1000) / FullScreenSettleMs;
    const bool ended = (exposed && FFullScreenSteady >= steadyFor) ||
                       FFullScreenSwitchTime.elapsed() > FullScreenSwitchLimitMs;
    if (!ended) return;
    FFullScreenSettle->stop();
    FFullScreenSwitching = false;
    if (FullScreenMode != FFullScreenSwitchedTo) SwitchFullScreen();
}

void TFormTale::SetFullScreenPanels(bool value) {
    if (value) {
        for (QWidget* w : {static_cast<QWidget*>(PanelLeft), static_cast<QWidget*>(PanelRight),
                           static_cast<QWidget*>(PanelMemo), static_cast<QWidget*>(PanelPages),
                           static_cast<QWidget*>(Splitter1)})
            w->setVisible(false);
    } else {
        for (QWidget* w : {static_cast<QWidget*>(PanelPages), static_cast<QWidget*>(PanelMemo),
                           static_cast<QWidget*>(Splitter1)})
            w->setVisible(true);
        // The player never shows the tale commands and the tools.
        PanelRight->setVisible(!PlayerBuild);
        PanelLeft->setVisible(!PlayerBuild);
    }
}

void TFormTale::btnGoConfigClick(QObject*) {
    ChgPage("CONFIG");
}

void TFormTale::btnStoreOptionsClick(QObject*) {
    QLineEdit* const edits[] = {eOptionsBkPath, eOptionsFigPath, eOptionsSndPath, eOptionsTalePath};
    for (QLineEdit* e : edits) {
        std::string s = Trim(Text(e));
        // The value keeps the separator it is written with, as the installation writes it.
        if (!s.empty() && s.back() != '/' && s.back() != '\\')
            s += s.find('\\') != std::string::npos && s.find('/') == std::string::npos ? '\\' : '/';
        e->setText(Q(s));
    }
    // The edits keep their variables; the folders are found as at the start. An emptied edit
    // keeps the folder in use rather than making the working folder nothing.
    std::string* const folders[] = {&BackgroundFolder, &FigureFolder, &SoundFolder, &TaleFolder};
    const char* const names[] = {"Background", "Figure", "Sound", "Tale"};
    for (int i = 0; i < 4; ++i)
        if (!Text(edits[i]).empty()) *folders[i] = WorkingFolder(Text(edits[i]), names[i]);
    for (const std::string* folder : {&BackgroundFolder, &FigureFolder, &TaleFolder, &SoundFolder})
        ForceWorkFolderOrSay(*folder);

    for (const TUserRight& r : UserRights)
        SetAllowed(*this, r, (this->*r.Box)->isChecked());

    ApplyPolicies(GetPolicies());
    std::string failure;
    try {
        SaveOptions();
    } catch (const EIniFileError& e) {
        // The options are in force already; only the next start would not know them.
        // The text is wrapped before the file's name goes in, which stands on a line of its
        // own and is never broken.
        failure = FormatArgs(
            WrapLines(GetLangText("403a", "The options cannot be saved in the settings file|%s|"
                                          "%s.|They hold until the program is closed. To keep "
                                          "them for the next start, ask the computer's "
                                          "administrator to save them on this screen, or to let "
                                          "you change the settings file."),
                      MessageWidth),
            {IniFileName, GetLangText(e.Reason())});
    } catch (const std::exception& e) {
        failure = ErrorText(e);
    }
    if (!failure.empty()) {
        WriteLog("Options not saved: " + failure);
        MsgBox(this, failure, GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset,
               GetLangText("105", "OK"));
    }
    btnConfigBackClick(this);
}

void TFormTale::btnConfigBackClick(QObject*) {
    gridAddinImages->CommitEditor(); // what it holds is dropped with the rest
    FreeAddinImages(3);
    FBackgroundImages.reset();
    FFigureImages.reset();
    for (TStringGrid* grid : {gridAddinImages, GridAddinTopic}) {
        grid->SetRowCount(3);
        grid->SetCells(0, 2, "");
    }
    SetTag(btnAddinNewImage, 0);
    for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic})
        b->setVisible(true);
    ChgPage("START");
}

void TFormTale::btnOptionsBrowsePathClick(QObject* Sender) {
    const std::string folder = BrowseFolder(this, GetLangText("402a", "Select folder"));
    if (folder.empty()) return;
    // Names on the disk are case-sensitive here, so the chosen folder keeps its case.
    const std::string relative =
        MakeRelativePath(IncludeTrailingPathDelimiter(folder), ProgramFolder);
    QLineEdit* const edits[] = {eOptionsBkPath, eOptionsFigPath, eOptionsSndPath, eOptionsTalePath};
    const int tag = TagOf(Sender);
    if (tag >= 1 && tag <= 4) edits[tag - 1]->setText(Q(relative));
}

void TFormTale::coStartupLngClick(QObject*) {
    coStartupTopic->clear();
    const int index = coStartupLng->currentIndex();
    if (index <= 0) return;
    const std::string sign = GetField(ComboItem(coStartupLng, index), 2, '=');
    TStringList topics;
    if (IsPlainFileName(sign + ".lng")) {
        try {
            TIniFile catalogue(FindNoCase(FigureFolder, sign + ".lng"));
            TStringList sections;
            catalogue.ReadSections(sections);
            for (int i = 0; i < sections.Count(); ++i)
                if (!sections[i].empty() && sections[i][0] != '_') topics.Add(sections[i]);
            // The topics are in the chosen language, sorted as its reader expects.
            const TLanguageOrder order(sign);
            topics.CustomSort(
                [&order](const TStringList& l, int a, int b) { return order.Compare(l[a], l[b]); });
        } catch (const std::exception& e) {
            WriteLog(std::string("Topics not read: ") + e.what());
            topics.Clear();
        }
    }
    AddComboItem(coStartupTopic, "");
    for (int i = 0; i < topics.Count(); ++i)
        AddComboItem(coStartupTopic, topics[i]);
    coStartupTopic->setCurrentIndex(0);
    for (int i = coStartupTopic->count() - 1; i > 0; --i)
        if (SameText(ComboItem(coStartupTopic, i), CurrentTopic)) {
            coStartupTopic->setCurrentIndex(i);
            break;
        }
}

void TFormTale::coStartupLngDrawItem(QPainter& painter, int index, bool selected,
                                     const QRect& rect) {
    const QPalette& p = coStartupLng->palette();
    painter.fillRect(rect, selected ? p.color(QPalette::Highlight) : p.color(QPalette::Base));
    painter.setPen(selected ? p.color(QPalette::HighlightedText) : p.color(QPalette::Text));
    painter.drawText(QRect(rect.left() + 2, rect.top(), rect.width() - 2, rect.height()),
                     Qt::AlignLeft | Qt::AlignTop,
                     Q(GetField(ComboItem(coStartupLng, index), 1, '=')));
}
