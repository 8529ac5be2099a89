// An installation without the wizard's window: the engine prepared as the wizard prepares it
// (the language asked for or the locale's, every module and association ticked, the documents
// where the installation already in the folder keeps them, else in the program folder) and its
// step chain run to the end. An error rolls back what was done.
#pragma once

#include <functional>
#include <string>

class TStringList;

class TInstallEngine;

// The installer language that the locale asks for: HUN when the first of LC_ALL, LC_MESSAGES
// and LANG that is set begins with "hu", else ENG.
std::string LocaleLanguage();
// The language of an installation without a window, from the [LANGUAGES] lines (SIGN=name)
// of install.ini: Asked (letter case ignored), or with Asked '' the locale's language, else
// ENG, else the first listed. False with Message naming the known ones when Asked is none of
// them.
bool ChooseLanguage(const TStringList& languages, const std::string& asked, std::string& sign,
                    std::string& message);
// The installer's texts for a run without a window, loaded before anything is said: from the
// package of ProgramFile (or the files beside it), the language Asked, or with Asked '' the
// locale's. False with Message (in the locale's language) when Asked is none of the package's
// languages; the locale's texts are then loaded. A package that cannot be read leaves the
// built-in texts. The package is closed again.
bool LoadUnattendedTexts(const std::string& programFile, const std::string& asked,
                         std::string& message);
// Reads the package of ProgramFile (or the files beside it) into Engine: settings, script,
// language (ChooseLanguage of Language), step texts, modules, associations and folders.
// InstallFolder '' takes DSTPATH; the product group's folder is added to it as the PLACE page
// adds it. False with Message when there is nothing to install.
bool PrepareUnattended(TInstallEngine& engine, const std::string& programFile,
                       const std::string& installFolder, std::string& message,
                       const std::string& language = std::string());
// Runs the prepared engine's chain in the event loop until READY (true) or until a failed
// step has been rolled back (false, with Message).
// SIGINT and SIGTERM roll back as Abort does (Message names the signal); a stop that comes
// while the finishing sequence runs undoes the whole installation.
bool RunUnattended(TInstallEngine& engine, std::string& message);
// The signal that stopped the last run, 0 for none.
int UnattendedSignal();
