// Code page 1250 <-> Unicode. Texts live in memory as 8-bit code page 1250 bytes; they become
// Unicode only for display and input, and UTF-8 for file names on the disk.
#pragma once

#include <QList>
#include <QString>
#include <string>

// The Unicode character of one code page byte; 0 for the five bytes without a character.
char16_t Cp1250ToUnicode(unsigned char c);
// The code page byte of a Unicode character; false when the code page has none.
bool UnicodeToCp1250(char32_t u, unsigned char& c);

QString CpToQ(const std::string& s);
// Characters the code page lacks become "?".
std::string QToCp(const QString& s);

std::string CpToUtf8(const std::string& s);
std::string Utf8ToCp(const std::string& s);
