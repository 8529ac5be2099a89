// The set-up of the wizard's pages from the installer settings: captions, pictures, page
// texts, labels and colours, once per page and language; GENERAL and the version pages on
// every call.
#include "frmInstall.h"

#include "CodePage.h"
#include "GeneralH.h"
#include "Package.h"
#include "Registry.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "TopIni.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QStackedWidget>

namespace {
// A Windows colour value: red in the low byte.
QColor WinColor(int v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

// Works on a copy of the palette and changes one role, keeping the widget's other colours.
void SetFill(QWidget* w, QPalette::ColorRole role, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(role, c);
    w->setPalette(p);
}

} // namespace

// Sets up one page from its settings section. The caption is padded with a space on each side, and
// an empty caption clears the title.
void TFormVimbraInstall::SetUpPageTexts(const std::string& section, QGroupBox* box, QLabel* picture,
                                        QPlainTextEdit* memo) {
    const std::string caption = Localize(Setting(section.c_str(), "CAPTION", ""));
    box->setTitle(caption.empty() ? QString() : CpToQ(" " + caption + " "));
    if (picture) {
        // A picture that does not load leaves the one shown (START keeps its language's
        // start picture when its section names none).
        TBitmap32 image;
        // The picture is looked up under PathPrefix, so GENERAL must have set the prefix first.
        if (LoadEntry(PathPrefix + Localize(Setting(section.c_str(), "IMG", "")), image))
            picture->setPixmap(QPixmap::fromImage(image.ToImage()));
    }
    // The page text's lines are joined with line breaks, and none trails the last line.
    if (memo) {
        TStringList lines;
        LoadPageText(lines, Localize(Setting(section.c_str(), "MEMO", "")));
        std::string text;
        for (int i = 0; i < lines.Count(); ++i) text += (i ? "\n" : "") + lines[i];
        memo->setPlainText(CpToQ(text));
    }
}

void TFormVimbraInstall::SetUpPage(const std::string& name) {
    // GENERAL is read again on every call; no set-up mark is kept for it.
    if (name == "GENERAL") {
        PathPrefix = Setting("GENERAL", "PATH_PREFIX", "");
        // Adds a trailing delimiter so entry names can be appended directly.
        if (!PathPrefix.empty() && !IsPathDelim(PathPrefix.back())) PathPrefix += '\\';
        int v;
        // Each colour is applied only when its setting (or default) parses; v holds the parsed
        // value for the SetFill that follows.
        const auto colour = [&](const char* key, const char* def) {
            return IniStrToInt(Setting("GENERAL", key, def), v);
        };
        if (colour("COLOR", "$FFFFFF")) SetFill(nb, QPalette::Window, WinColor(v));
        QFrame* strips[] = {shStrip1, shStrip2, shStrip3, shStrip4};
        const char* keys[] = {"COLOR_STRIP1", "COLOR_STRIP2", "COLOR_STRIP3", "COLOR_STRIP4"};
        const char* defs[] = {"$FF8080", "$FFA6A6", "$FFC1C1", "$FFDFDF"};
        for (int i = 0; i < 4; ++i)
            if (colour(keys[i], defs[i])) SetFill(strips[i], QPalette::Window, WinColor(v));
        if (colour("COLOR_GAUGE_BACK", "$FFFFFF")) SetFill(GaugeCopy, QPalette::Base, WinColor(v));
        if (colour("COLOR_GAUGE", "$FFC1C1")) SetFill(GaugeCopy, QPalette::Highlight, WinColor(v));
        // The remove gauge takes the copy gauge's palette, so both bars share the same colours.
        GaugeRemove->setPalette(GaugeCopy->palette());
        Engine.ProjectGroup = Setting("GENERAL", "PROJECT_GROUP", "");
        Engine.ProjectId = Setting("GENERAL", "PROJECT_ID", "");
        Engine.ProjectVer = Setting("GENERAL", "PROJECT_VER", "");
        Engine.ProjectName = Localize(Setting("GENERAL", "PROJECT_NAME", ""));
        AttentionCaption = InstallText("101", "Attention");
        // Any value other than "0" turns the DOCUMENTS page on in NextWizardPage.
        Engine.ConfigureDocFolder = Setting("GENERAL", "CONFIGURE_DOC_FOLDER", "0") != "0";
        return;
    }
    // The version pages are redone on every call. Their memo text is replaced by one built from
    // the installed, package and required versions, and the Close button's caption comes from
    // their own BUTTON key.
    if (name == "VER_TOO_LOW" || name == "VER_TOO_HIGH" || name == "NOT_INSTALLED") {
        SetUpPageTexts(name, gbReady, ImgReady, MemoReady);
        MemoReady->setPlainText(CpToQ(
            VersionPageText(name, Engine.InstallIni, InstalledVersion, PackageVersion, RequiredVersion)));
        CloseCaption = Localize(Setting(name.c_str(), "BUTTON", "Close"));
        return;
    }
    // Maps each notebook page to its settings section and controls; ABORT reads the REMOVE
    // section.
    struct Page {
        const char* name;
        const char* section;
        QGroupBox* box;
        QLabel* picture;
        QPlainTextEdit* memo;
    } const pages[] = {
        {"START", "START", gbStart, ImgStart, nullptr},
        {"EULA", "EULA", gbEULA, nullptr, MemoEULA},
        {"PLACE", "PLACE", gbPlace, ImgPlace, MemoPlace},
        {"MODULES", "MODULES", gbModules, ImgModules, MemoModules},
        {"DOCUMENTS", "DOCUMENTS", gbDocuments, imgDocuments, memoDocuments},
        {"ASSOC", "ASSOC", gbAssoc, imgAssoc, MemoAssoc},
        {"ABORT", "REMOVE", gbAbort, ImgAbort, MemoAbort},
        {"PROCESS", "PROCESS", gbProcess, ImgProcess, MemoProcess},
        {"READY", "READY", gbReady, ImgReady, MemoReady},
    };
    for (const Page& p : pages) {
        if (name != p.name) continue;
        // The "setUp" property marks a page already done, so showing it again keeps its texts and
        // any user edits.
        if (p.box->property("setUp").toInt() == 1) return;
        SetUpPageTexts(p.section, p.box, p.picture, p.memo);
        const auto text = [&](const char* key, const char* def) {
            return Localize(Setting(p.section, key, def));
        };
        if (name == "EULA") {
            cbLicence->setText(CpToQ(text("LICENCE", "Accept")));
        } else if (name == "DOCUMENTS") {
            lblDocProgram->setText(CpToQ(text("RB1", "Program folder")));
            lblDocDocuments->setText(CpToQ(text("RB2", "My Documents")));
            lblDocShared->setText(CpToQ(text("RB3", "Shared documents")));
        } else if (name == "ASSOC") {
            VacantText = text("labelVacant", "");
            for (int i = 0; i < 4; ++i) {
                // Only the first four association lines have rows. Each line has the form
                // extension=description, with variables in the description expanded.
                bool shown = i < Engine.AssocList.Count();
                if (shown) {
                    try {
                        const std::string line = Engine.AssocList[i];
                        const std::string ext = GetField(line, 1, '=');
                        const std::string description = Engine.ExpandVariablesTrimmed(GetField(line, 2, '='));
                        cbAssoc[i]->setText(CpToQ(" *" + ext + " \x96 " + description));
                        TRegistry classes(HKEY_CLASSES_ROOT);
                        // The note appears when the extension already has a key under
                        // HKEY_CLASSES_ROOT. A failure reading the line or the registry hides the
                        // row.
                        lblAssoc[i]->setText(classes.KeyExists("\\" + ext) ? CpToQ(VacantText) : QString());
                    } catch (const std::exception&) {
                        shown = false;
                    }
                }
                cbAssoc[i]->setVisible(shown);
                lblAssoc[i]->setVisible(shown);
            }
        } else if (name == "ABORT") {
            // The trailing space separates the label from what the engine adds after it.
            Engine.RemoveText = text("LabelRemove", "Uninstall:") + " ";
        } else if (name == "PROCESS") {
            Engine.CopyText = text("LabelCOPY", "Copying:") + " ";
            Engine.MakeDirText = text("MAKEDIR", "Making directory:");
            Engine.RegistryText = text("REGISTRY", "Updating registry ...");
            UnzipText = text("LabelUnZIP", "Unzip data ...");
        } else if (name == "READY") {
            CloseCaption = text("BUTTON", "Finish");
        }
        // Set only after a successful set-up, so an unknown name marks nothing.
        p.box->setProperty("setUp", 1);
        return;
    }
}
