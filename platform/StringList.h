// The one string list of the programs: lines of code page 1250 text with optional objects,
// kept in order or sorted, with "name=value" access.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class TStream;

enum TDuplicates { dupAccept, dupIgnore, dupError };

class TStringList {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int i) const { return FItems.at(static_cast<size_t>(i)).S; }
    const std::string& Strings(int i) const { return (*this)[i]; }
    void SetString(int i, const std::string& s); // not allowed in a sorted list
    void* Objects(int i) const { return FItems.at(static_cast<size_t>(i)).Obj; }
    void SetObject(int i, void* obj) { FItems.at(static_cast<size_t>(i)).Obj = obj; }

    // Appends, or inserts at the sorted place; returns the index (-1 when ignored).
    int Add(const std::string& s);
    int AddObject(const std::string& s, void* obj);
    void Insert(int index, const std::string& s); // not allowed in a sorted list
    void Delete(int index);
    void Clear() {
        FItems.clear();
        DropIndex();
    }
    void Exchange(int a, int b);
    void Move(int from, int to);
    void Assign(const TStringList& other);

    // Index of the exact line (by the case rule), -1 when missing. A long list is searched
    // through an index of its lines, so that filling it line by line, each looked up first,
    // takes time in proportion to its length; the index is made by the first search after a
    // change other than an append, so a list is not searched from two threads at once.
    int IndexOf(const std::string& s) const;
    // Binary search in a sorted list: true when found, Index is the place either way.
    bool Find(const std::string& s, int& index) const;

    // "name=value" lines.
    std::string Names(int i) const;
    std::string ValueFromIndex(int i) const;
    int IndexOfName(const std::string& name) const;
    std::string Values(const std::string& name) const;
    void SetValue(const std::string& name, const std::string& value); // '' deletes the line

    bool Sorted() const { return FSorted; }
    void SetSorted(bool sorted);
    void Sort();
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);
    // A list the user reads sorts in the order of the interface's language
    // (LanguageCompareText); the others keep the code page's order.
    bool LanguageOrder() const { return FLanguageOrder; }
    void SetLanguageOrder(bool value);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates d) { FDuplicates = d; }

    // Lines joined by CR LF, each followed by one.
    std::string Text() const;
    // Splits at CR LF, CR or LF.
    void SetText(const std::string& text);
    // The items separated by Delim, in the order of the list.
    std::string DelimitedText(char delim) const;

    void LoadFromStream(TStream& stream); // from the position to the end
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    // LoadFromFile for a text file the programs read whole: one past MaxTextFileSize bytes or
    // MaxTextFileLines lines raises ETextFileTooLarge (and is noted, see below), leaving the list
    // as it was.
    void LoadBoundedFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

    int CompareStrings(const std::string& a, const std::string& b) const;

private:
    struct Item {
        std::string S;
        void* Obj = nullptr;
    };
    std::vector<Item> FItems;
    // The first line of each text, keyed as the case rule compares: for an unsorted list of at
    // least IndexedCount lines in the code page's order, once searched; appends keep it.
    static constexpr int IndexedCount = 16;
    mutable std::unordered_map<std::string, int> FIndex;
    mutable bool FIndexed = false;
    std::string IndexKey(const std::string& s) const;
    bool UsesIndex() const { return !FSorted && !FLanguageOrder && Count() >= IndexedCount; }
    void DropIndex() {
        FIndexed = false;
        FIndex.clear();
    }
    bool FSorted = false;
    bool FCaseSensitive = false;
    bool FLanguageOrder = false;
    TDuplicates FDuplicates = dupAccept;
};

class EStringListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds of the text files the programs read whole (language files, settings, catalogues): far
// above any real one, and small enough that reading one takes a moment and a few tens of MB.
constexpr int64_t MaxTextFileSize = int64_t(16) << 20;
constexpr int MaxTextFileLines = 200000;

class ETextFileTooLarge : public EStringListError {
public:
    explicit ETextFileTooLarge(const std::string& fileName);
};

// Whether Text of that many bytes, split at CR LF, CR or LF, stays within the bounds above.
bool TextWithinBounds(const char* text, int64_t size);
// The text files refused for their size: each is noted once a run, and taken once by whoever
// tells the user.
void NoteOversizedTextFile(const std::string& fileName);
std::vector<std::string> TakeOversizedTextFiles();
