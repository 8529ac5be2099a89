// What the interface's language means to Qt: the translation of Qt's own texts (file dialogs,
// standard buttons) and the locale whose order sorted lists follow.
#pragma once

#include <memory>
#include <string>

class QCollator;

// The order a reader of one language expects, letter case ignored; texts (code page 1250) it
// takes as equal fall back to AnsiCompareText. LanguageCompareText is the interface
// language's; a list in another language (the options screen's start-up topics) takes its own.
class TLanguageOrder {
  public:
    explicit TLanguageOrder(const std::string& sign);
    ~TLanguageOrder();
    TLanguageOrder(const TLanguageOrder&) = delete;
    TLanguageOrder& operator=(const TLanguageOrder&) = delete;
    int Compare(const std::string& a, const std::string& b) const;
    const std::string& Sign() const { return FSign; }

  private:
    std::string FSign;
    std::unique_ptr<QCollator> FCollator;
};

// Qt's code of a language sign of the language files (HUN: hu, ENG: en); '' for a sign the
// table does not know.
std::string QtLanguageCode(const std::string& sign);
// Qt's texts in the language of Sign: qtbase_<code>.qm from Folder, else from Qt's own
// translations folder. The translation installed before goes first, so English (or a language
// Qt has no translation of) leaves Qt's English texts. True when a translation is installed.
bool SetQtLanguage(const std::string& sign, const std::string& folder);
// The same from the translation file's bytes (the installer reads them from its package).
bool SetQtLanguageData(const std::string& sign, const std::string& data);
