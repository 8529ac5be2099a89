// INI-style text held in a string list (the installer's settings file): sections and keys
// found without regard to ASCII case, names and values not trimmed.
#pragma once

#include "StringList.h"

#include <string>

// First character "[" and last "]"; the line is not trimmed.
bool IsIniSection(const std::string& line);
// Index of the first line "[" + Name + "]" (ASCII case ignored), -1 when there is none.
int IniSectionIndex(const TStringList& list, const std::string& section);
// Every non-empty line of the section, trimmed, into Target (emptied first).
void IniReadSection(const TStringList& list, const std::string& section, TStringList& target);
std::string IniReadString(const TStringList& list, const std::string& section,
                          const std::string& key, const std::string& def);
int IniReadInteger(const TStringList& list, const std::string& section, const std::string& key,
                   int def);
bool IniReadBool(const TStringList& list, const std::string& section, const std::string& key,
                 bool def);
// Leading blanks, a sign, then decimal digits or hexadecimal after "$", "x", "X", "0x" or "0X";
// nothing may follow. False when the text is not such a number or does not fit 32 bits.
bool IniStrToInt(const std::string& s, int& value);
