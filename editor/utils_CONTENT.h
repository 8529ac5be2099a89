// The file work of the content screen, apart from its controls: UI language files and flags,
// the picture folders, the catalogue words and topics the managers write, and the pictures
// the image editor saves. Every name reaches the disk only inside its working folder.
#pragma once

#include "Bitmap32.h"
#include "StringList.h"

#include <cstdint>
#include <string>
#include <vector>

class TIniFile;

// ---- Languages ----

// The sign made of an answer: its first 3 characters, "_" put in front up to 3, lower case
// (DE gives _de, Hungary gives hun).
std::string LanguageSign(const std::string& answer);
// A sign names files of the program's folders and ends a "name=sign" entry: no folder
// separators, points, "=" or control characters.
bool IsLanguageSign(const std::string& sign);
// The UI language file and the content catalogue of a sign, as they lie on the disk (matched
// without case), or the name to create.
std::string UiLanguageFileOf(const std::string& sign);
std::string CatalogueFileOf(const std::string& sign);
// A new language: its UI language file made from the English one with its "LANGUAGE" and
// "LNG" lines, and an empty catalogue; existing files stay untouched, failures are silent.
void MakeLanguageFiles(const std::string& name, const std::string& sign);
// Both files of a language moved to ".~lng" names; a move onto a taken name is left out.
void RetireLanguageFiles(const std::string& sign);
// A language's display name ends where its "=sign" begins, so it holds no "=".
bool IsLanguageName(const std::string& name);

// ---- What the catalogue can hold ----

// Whether the catalogue reads a text back exactly as it is written: a picture's file name
// (without its extension it is a key of the kind's section and the value of topic lines), a
// word (the value of the kind's section and the key of topic lines) and a topic name (a
// section). Names and words hold no "=", do not begin with "[", ";" or "*" (the mark of a
// background item) and are not put in quotes; a topic holds no "]" and does not begin with
// "_", which marks the catalogue's own sections. None holds line breaks or blanks at its ends.
bool CatalogueHoldsFileName(const std::string& name);
bool CatalogueHoldsWord(const std::string& word);
bool CatalogueHoldsTopic(const std::string& topic);

// Texts in the order of the interface language (LanguageCode), without regard to case.
int CompareByInterfaceLanguage(const std::string& a, const std::string& b);
void SortByInterfaceLanguage(std::vector<std::string>& texts);

enum class TFlagResult { Written, Copied, CopyFailed, Skipped, Failed };
// The flag picture Target made from a chosen file: a 36 x 22 JPEG is copied byte for byte,
// other JPEGs and BMPs are stretched to 36 x 22 and written as JPEG of quality 90; other
// extensions write nothing. Raises when the chosen picture cannot be read.
TFlagResult WriteFlagPicture(const std::string& chosen, const std::string& target);

// ---- Picture lists and words ----

// The folder of a picture kind: 1 backgrounds, 2 figures.
std::string KindFolder(uint8_t kind);
// The picture files of a kind's folder by their whole names, sorted without case: the
// ".png" entries of the figure folder, the ".bmp" and ".jpg" entries of the background folder.
std::vector<std::string> ListPictureFiles(uint8_t kind);
// The word map of a kind (file without extension "=" word, sorted, without case) from a
// catalogue; true when the catalogue's own section for the kind had lines. Without them the
// words come from the topic items, the first line of a file winning.
bool ReadCatalogueWordsOf(const std::string& catalogue, uint8_t kind, TStringList& list);
bool ReadCatalogueWordsOf(TIniFile& catalogue, uint8_t kind, TStringList& list);

// One picture row of a manager's grid in one language: its file name and word.
struct TWordRow {
    std::string Name;
    std::string Word;
    // The word as it was read from the catalogue when the grid was filled: a row whose word
    // the user left as it was takes the word the catalogue holds when it is saved, so that a
    // change made there since (in another window) is kept.
    bool Loaded = false;
    std::string LoadedWord{};
};
// The save of one language: "_STRINGTABLE" and the kind's section erased, one line per row
// whose file exists and whose word is not blank; then every topic's items rewritten under
// the words of this catalogue (file names for pictures without a word). Names and words the
// catalogue cannot hold are left out. The catalogue is read again when it is saved: the words
// of pictures the rows do not name stay, and a row whose word was not changed (TWordRow)
// keeps the word it holds then. The file is written once, whole or not at all; raises
// EIniFileError when it cannot be written.
void SaveCatalogueWords(const std::string& catalogue, uint8_t kind,
                        const std::vector<TWordRow>& rows);

// ---- New pictures ----

// Where a chosen file is added: the kind's folder + the first of Base, Base1, Base2, ...
// with ".jpg" (backgrounds) or ".png" (figures) that names nothing there, Base being the
// chosen name without its last extension.
std::string NewPictureTarget(uint8_t kind, const std::string& chosen);
// Dest := Source stretched to W x H by nearest-neighbour sampling, alpha included.
void StretchNearest(const TBitmap32& source, TBitmap32& dest, int w, int h);
// A new picture brought to its kind's size: backgrounds exactly 640 x 480; figures larger
// than 300 pixels scaled to 300 on the side the 4:3 rule picks.
void FitNewPicture(TBitmap32& picture, uint8_t kind);
// Loads a picture for the editor: PNG with alpha, other files by their extension.
void LoadEditorPicture(const std::string& fileName, TBitmap32& picture);
// The image editor's save: a figure as a PNG cropped to its pixels with alpha above 3, a
// background opaque on white, as JPEG of quality 90 (a Windows bitmap under a ".bmp" name).
// Written whole or not at all; raises on failure.
void WriteEditedPicture(const TBitmap32& picture, uint8_t kind, const std::string& path);

// ---- Topics ----

// The topic names of a catalogue (sections not empty and not beginning with "_"), in the
// order of the interface language.
std::vector<std::string> CatalogueTopics(const std::string& catalogue);
// Whether a topic's lines name the file (a leading "*" ignored) as a value, without case.
bool TopicHasFile(const TStringList& lines, std::string name);

// A topic column of the topic grid: its name and the first-column texts of its members
// ("*" + name for a background).
struct TTopicColumn {
    std::string Name;
    std::vector<std::string> Members;
    // The members the column had when it was read from the catalogue; none for a new column.
    bool Loaded = false;
    std::vector<std::string> LoadedMembers{};
};
// Rewrites a catalogue's topics: the deleted ones erased, then each column's section erased
// and its members written under their words in this catalogue. The catalogue is read again
// when it is saved, and what the user changed is applied to what it holds then: a topic's
// members are those it holds then, with the members the user added to the column since it was
// read and without those the user took out; Rows (the grid's first column) are the pictures
// looked for, and without them each column's members are written as they are. Written once, whole
// or not at all; raises EIniFileError when it cannot be written. True when the catalogue held
// changes made elsewhere, which the grid then lacks.
bool SaveTopics(const std::string& catalogue, const std::vector<std::string>& deleted,
                const std::vector<TTopicColumn>& columns,
                const std::vector<std::string>& rows = {});
