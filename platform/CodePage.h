// Code page 1250 <-> Unicode. Texts live in memory as 8-bit code page 1250 bytes; they become
// Unicode only for display and input, and UTF-8 for file names on the disk.
//
// A file name may hold characters the code page lacks ("日本"). So that such a name reaches the
// disk as it came, each of those characters is kept in memory as the byte 0x81, which the code
// page leaves unassigned, followed by the character's UTF-8 bytes. Utf8ToCp and QToCpName keep
// them so; CpToUtf8 and CpToQ give them back. Texts typed by the user (QToCp) still get "?".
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

// A file name typed or chosen by the user: characters the code page lacks are kept.
std::string QToCpName(const QString& s);

std::string CpToUtf8(const std::string& s);
// Characters the code page lacks are kept; bytes that are not UTF-8 become "?".
std::string Utf8ToCp(const std::string& s);

// The length of the kept character that starts at s[i] (its 0x81 and UTF-8 bytes); 0 if none
// starts there.
size_t KeptCharLength(const std::string& s, size_t i);

// The name as a file name the disk keeps apart from every other name's: the name itself, except
// that each byte whose character the disk's form of the name would not give back as it is (a
// byte the code page leaves unassigned, the 0x81 in front of a character the code page has, and
// ":") is written as ":" and its two hexadecimal digits. A plain file name holds no ":", so two
// names that differ as bytes never meet on the disk, and a name whose bytes all come back
// stays as it is.
std::string DistinctFileName(const std::string& name);
