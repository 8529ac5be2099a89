// Path and system routines shared by all three programs.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

// True unless S begins with "/": relative paths are taken below the program folder.
bool IsRelativePath(const std::string& s);
// Number of leading characters in which A and B agree, compared in upper case.
int CommonPrefixLen(const std::string& a, const std::string& b);
// Path relative to Base ("../" for each folder of Base not shared); Path unchanged when they
// share nothing.
std::string MakeRelativePath(const std::string& path, const std::string& base);
// A relative path gets a "/" and, when longer than one character, the program folder in front.
// The case of the path is kept: names on the disk are case-sensitive here.
std::string MakeAbsolutePath(const std::string& path);
void ReplaceChar(std::string& s, char fromCh, char toCh);
// Occurrences of From found without regard to case, replaced by To (only the first unless
// All); replaced text is not searched again.
std::string ReplaceText(const std::string& s, const std::string& from, const std::string& to,
                        bool all);
// The system's folder chooser; '' when the user cancels.
std::string BrowseFolder(QWidget* owner, const std::string& title);
// Waits Ms milliseconds by the tick counter while the user interface handles its events.
void Delay(uint32_t ms);
std::string GetComputerNameStr();
std::string GetUserNameStr();
