// The interface language's table of codes, Qt's translation and the sort order.
#include "UiLanguage.h"

#include "CodePage.h"
#include "Files.h"
#include "SysUtils.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {

// The one table of the languages' codes: the language file's sign, Qt's translation code and
// the locale of the sort order.
const struct {
    // Matched by SameText, so "hun" and "HUN" find the same row, both here and in QtLanguageCode.
    const char* Sign;
    const char* Qt;
    const char* Locale;
} Languages[] = {
    {"ENG", "en", "en_GB"},
    {"HUN", "hu", "hu_HU"},
};

// A language the table does not know sorts by its sign read as an ISO 639 code ("deu"), or as
// English.
QLocale LocaleOf(const std::string& sign) {
    for (const auto& l : Languages)
        if (SameText(sign, l.Sign)) return QLocale(QString::fromLatin1(l.Locale));
    // The sign is lowered before Qt's lookup, so "DEU" is read as "deu"; a code Qt does not know
    // gives AnyLanguage, and the order falls back to English.
    const QLocale::Language language =
        QLocale::codeToLanguage(QString::fromLatin1(LowerCase(sign).c_str()));
    return QLocale(language == QLocale::AnyLanguage ? QLocale::English : language);
}

// The translator Qt currently holds, if any; DropQtLanguage removes it from the application before
// freeing it, so Qt is never left with a deleted one.
std::unique_ptr<QTranslator>& Installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

// The bytes a translator loaded from memory reads for as long as it is installed.
std::string& InstalledData() {
    // Cleared only after its translator has been removed, or after loading from it failed.
    static std::string data;
    return data;
}

void DropQtLanguage() {
    if (Installed()) QCoreApplication::removeTranslator(Installed().get());
    Installed().reset();
    InstalledData().clear();
}

// Ownership moves to Installed() only once Qt accepts the translator; if Qt refuses, the
// translator is destroyed when this returns, never having been installed.
bool Install(std::unique_ptr<QTranslator> translator) {
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    Installed() = std::move(translator);
    return true;
}

std::unique_ptr<TLanguageOrder>& SortOrder() {
    static std::unique_ptr<TLanguageOrder> order;
    return order;
}

} // namespace

std::string QtLanguageCode(const std::string& sign) {
    for (const auto& l : Languages)
        if (SameText(sign, l.Sign)) return l.Qt;
    return std::string();
}

bool SetQtLanguage(const std::string& sign, const std::string& folder) {
    DropQtLanguage();
    const std::string code = QtLanguageCode(sign);
    if (code.empty() || code == "en") return false;
    const QString name = QString::fromLatin1("qtbase_") + QString::fromLatin1(code.c_str());
    auto translator = std::make_unique<QTranslator>();
    const std::string own =
        folder.empty() ? std::string() : FindNoCase(folder, QToCp(name) + ".qm");
    // The file found in Folder (by name regardless of case) is tried first; where there is none,
    // or it fails to load, Qt's translations folder is tried. For example, "HUN" gives code "hu"
    // and the name qtbase_hu.
    if ((own.empty() || !translator->load(QString::fromUtf8(CpToUtf8(own).c_str()))) &&
        !translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return Install(std::move(translator));
}

bool SetQtLanguageData(const std::string& sign, const std::string& data) {
    DropQtLanguage();
    const std::string code = QtLanguageCode(sign);
    if (code.empty() || code == "en" || data.empty()) return false;
    // The bytes are copied into the static before loading, because the translator keeps reading
    // from this buffer rather than from the caller's Data.
    InstalledData() = data;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(reinterpret_cast<const uchar*>(InstalledData().data()),
                          int(InstalledData().size())) ||
        !Install(std::move(translator))) {
        // The translator was already destroyed on either failure path, so its bytes can go as
        // well.
        InstalledData().clear();
        return false;
    }
    return true;
}

TLanguageOrder::TLanguageOrder(const std::string& sign)
    : FSign(UpperCase(sign)), FCollator(std::make_unique<QCollator>(LocaleOf(FSign))) {
    FCollator->setCaseSensitivity(Qt::CaseInsensitive);
}

TLanguageOrder::~TLanguageOrder() = default;

int TLanguageOrder::Compare(const std::string& a, const std::string& b) const {
    // Both texts are converted from the code page to QString before the collator compares them.
    const int c = FCollator->compare(CpToQ(a), CpToQ(b));
    return c != 0 ? c : AnsiCompareText(a, b);
}

void SetSortLanguage(const std::string& sign) {
    std::unique_ptr<TLanguageOrder>& order = SortOrder();
    // The order is rebuilt only when the sign differs regardless of case, so "hun" after "HUN"
    // keeps the existing collator.
    if (!order || order->Sign() != UpperCase(sign)) order = std::make_unique<TLanguageOrder>(sign);
}

int LanguageCompareText(const std::string& a, const std::string& b) {
    // With no language set yet, English order is built on first use.
    if (!SortOrder()) SetSortLanguage("ENG");
    return SortOrder()->Compare(a, b);
}
