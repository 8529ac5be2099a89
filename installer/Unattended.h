// An installation without the wizard's window: the engine prepared as the wizard prepares it
// (first listed language, every module and association ticked, the documents in the program
// folder) and its step chain run to the end. An error rolls back what was done.
#pragma once

#include <functional>
#include <string>

class TInstallEngine;

// Reads the package of ProgramFile (or the files beside it) into Engine: settings, script,
// language, step texts, modules, associations and folders. InstallFolder '' takes DSTPATH;
// the product group's folder is added to it as the PLACE page adds it. False with Message
// when there is nothing to install.
bool PrepareUnattended(TInstallEngine& engine, const std::string& programFile,
                       const std::string& installFolder, std::string& message);
// Runs the prepared engine's chain in the event loop until READY (true) or until a failed
// step has been rolled back (false, with Message).
// SIGINT and SIGTERM roll back as Abort does (Message names the signal); a stop that comes
// while the finishing sequence runs undoes the whole installation.
bool RunUnattended(TInstallEngine& engine, std::string& message);
// The signal that stopped the last run, 0 for none.
int UnattendedSignal();
