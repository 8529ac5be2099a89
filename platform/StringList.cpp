// The string list: lines, objects, sorting and name=value access.
#include "StringList.h"

#include "Files.h"
#include "Streams.h"
#include "SysUtils.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <stdexcept>

// A list set to the language order ignores the case rule here: FCaseSensitive only matters when
// FLanguageOrder is false, and IndexKey must agree with whichever branch is taken, which is why
// UsesIndex excludes the language order.
int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
    if (FLanguageOrder) return LanguageCompareText(a, b);
    return FCaseSensitive ? CompareStr(a, b) : AnsiCompareText(a, b);
}

std::string TStringList::IndexKey(const std::string& s) const {
    // AnsiCompareText finds two texts equal exactly when their upper-case forms are.
    return FCaseSensitive ? s : AnsiUpperCase(s);
}

// Any change to a line's text invalidates the key lookup, so the index is dropped and rebuilt by
// the next IndexOf.
void TStringList::SetString(int i, const std::string& s) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    FItems.at(static_cast<size_t>(i)).S = s;
    DropIndex();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

// An unsorted list only appends, so an index that is already built stays valid by adding the new
// line's key. emplace keeps an existing key, so IndexOf still returns the first of equal lines:
// after adding "a" at 0 and "A" at 1 in a case-insensitive list, the key "A" maps to 0.
int TStringList::AddObject(const std::string& s, void* obj) {
    if (!FSorted) {
        FItems.push_back({s, obj});
        if (FIndexed) FIndex.emplace(IndexKey(s), Count() - 1);
        return Count() - 1;
    }
    // Find leaves Index at the first line not below S, so a duplicate accepted under dupAccept
    // goes before its equals.
    int index;
    if (Find(s, index)) {
        if (FDuplicates == dupIgnore) return index;
        if (FDuplicates == dupError) throw EStringListError("String list does not allow duplicates");
    }
    FItems.insert(FItems.begin() + index, Item{s, obj});
    DropIndex();
    return index;
}

void TStringList::Insert(int index, const std::string& s) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted list");
    if (index < 0 || index > Count()) throw EStringListError("List index out of bounds");
    FItems.insert(FItems.begin() + index, Item{s, nullptr});
    DropIndex();
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds");
    FItems.erase(FItems.begin() + index);
    DropIndex();
}

void TStringList::Exchange(int a, int b) {
    std::swap(FItems.at(static_cast<size_t>(a)), FItems.at(static_cast<size_t>(b)));
    DropIndex();
}

// After the erase the list is one shorter, and To is clamped to its new bounds. Moving index 0 of
// a three-line list to 5 clamps To to 2, so that line lands last.
void TStringList::Move(int from, int to) {
    if (from == to) return;
    Item it = FItems.at(static_cast<size_t>(from));
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + std::clamp(to, 0, Count()), it);
    DropIndex();
}

// A sorted target re-adds each line through AddObject, so its own order and duplicate rule apply
// to the copied lines. An unsorted target copies the items and their order as they are.
void TStringList::Assign(const TStringList& other) {
    if (this == &other) return;
    FItems.clear();
    DropIndex();
    if (FSorted) {
        for (const Item& it : other.FItems) AddObject(it.S, it.Obj);
    } else {
        FItems = other.FItems;
    }
}

// Three ways to search: binary search when sorted, the hashed index for long unsorted lists, and
// otherwise a scan with CompareStrings. The index is built lazily on the first search, from every
// line, keeping the lowest index for each key.
int TStringList::IndexOf(const std::string& s) const {
    if (FSorted) {
        int index;
        return Find(s, index) ? index : -1;
    }
    if (UsesIndex()) {
        if (!FIndexed) {
            FIndex.clear();
            FIndex.reserve(FItems.size());
            for (size_t i = 0; i < FItems.size(); ++i)
                FIndex.emplace(IndexKey(FItems[i].S), static_cast<int>(i));
            FIndexed = true;
        }
        const auto it = FIndex.find(IndexKey(s));
        return it == FIndex.end() ? -1 : it->second;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(FItems[static_cast<size_t>(i)].S, s) == 0) return i;
    return -1;
}

// Worked case: for ["a","b","b","c"] searching "b", mid=1 gives c==0, so hi becomes 0 and found is
// set; lo then ends at 1, the first "b". When nothing matches, lo is the insertion point.
bool TStringList::Find(const std::string& s, int& index) const {
    // Lower bound, so the first of equal lines is found.
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareStrings(FItems[static_cast<size_t>(mid)].S, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    index = lo;
    return found;
}

// Only the first '=' splits, so "a=b=c" has the name "a" and the value "b=c". A line without '='
// has an empty name and value.
std::string TStringList::Names(int i) const {
    const std::string& s = (*this)[i];
    const size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int i) const {
    const std::string& s = (*this)[i];
    const size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

// Names are matched by a linear scan under the list's comparison rule, even in a sorted list,
// because sorting orders whole lines, not names.
int TStringList::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = FItems[static_cast<size_t>(i)].S;
        const size_t p = s.find('=');
        if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
    }
    return -1;
}

std::string TStringList::Values(const std::string& name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

// In a sorted list the changed line is deleted and re-added so that it moves to its sorted place.
void TStringList::SetValue(const std::string& name, const std::string& value) {
    const int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    if (i < 0) {
        Add(name + "=" + value);
    } else if (FSorted) {
        Delete(i);
        Add(name + "=" + value);
    } else {
        FItems[static_cast<size_t>(i)].S = name + "=" + value;
        DropIndex();
    }
}

// FSorted is set before Sort so the list is marked sorted once it is in order; turning sorting off
// keeps the current order.
void TStringList::SetSorted(bool sorted) {
    if (sorted && !FSorted) {
        FSorted = true;
        Sort();
    }
    FSorted = sorted;
}

void TStringList::Sort() {
    DropIndex();
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const Item& a, const Item& b) { return CompareStrings(a.S, b.S) < 0; });
}

// compare receives the list and two original indexes; FItems is left untouched until the
// permutation is complete, so the callback can read any line while the sort runs.
void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
    // Sort an index permutation so the callback sees the list as it stands.
    std::vector<int> order(FItems.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(*this, a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    for (int i : order) sorted.push_back(FItems[static_cast<size_t>(i)]);
    FItems = std::move(sorted);
    DropIndex();
}

void TStringList::SetLanguageOrder(bool value) {
    if (value == FLanguageOrder) return;
    FLanguageOrder = value;
    DropIndex();
    if (FSorted) Sort();
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == FCaseSensitive) return;
    FCaseSensitive = value;
    DropIndex();
    if (FSorted) Sort();
}

std::string TStringList::Text() const {
    std::string r;
    for (const Item& it : FItems) {
        r += it.S;
        r += "\r\n";
    }
    return r;
}

// A break ends a line, and CR LF counts as one break. A final break adds no empty line: "a\n\n"
// gives ["a",""] and "a\r\nb" gives ["a","b"].
void TStringList::SetText(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    FItems.clear();
    DropIndex();
    if (FSorted) {
        for (auto& l : lines) Add(l);
    } else {
        FItems.reserve(lines.size());
        for (auto& l : lines) FItems.push_back({std::move(l), nullptr});
    }
}

std::string TStringList::DelimitedText(char delim) const {
    std::string r;
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (i) r += delim;
        r += FItems[i].S;
    }
    return r;
}

void TStringList::LoadFromStream(TStream& stream) {
    const int64_t n = stream.Remaining();
    std::string text(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
    stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    SetText(text);
}

void TStringList::SaveToStream(TStream& stream) const {
    const std::string t = Text();
    stream.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void TStringList::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

// The size is checked before any byte is read, so an oversized file is never loaded into memory.
// The list changes only in the final SetText, so a refusal leaves it as it was.
void TStringList::LoadBoundedFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    const int64_t n = f.Size();
    if (n > MaxTextFileSize) {
        NoteOversizedTextFile(fileName);
        throw ETextFileTooLarge(fileName);
    }
    std::string text(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
    f.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    // Bytes that fit can still hold too many lines, and those are refused the same way.
    if (!TextWithinBounds(text.data(), int64_t(text.size()))) {
        NoteOversizedTextFile(fileName);
        throw ETextFileTooLarge(fileName);
    }
    SetText(text);
}

// MaxTextFileSize >> 20 turns bytes into whole megabytes: 16 << 20 gives 16.
ETextFileTooLarge::ETextFileTooLarge(const std::string& fileName)
    : EStringListError("The file \"" + fileName + "\" is too large to be read (more than " +
                       std::to_string(MaxTextFileSize >> 20) + " MB or " +
                       std::to_string(MaxTextFileLines) + " lines)") {}

// Breaks are counted like SetText splits: a CR counts only when no LF follows, and each LF counts.
// "a\r\nb" counts one break plus the unbroken last line, giving 2. Counting stops as soon as the
// limit is passed.
bool TextWithinBounds(const char* text, int64_t size) {
    if (size > MaxTextFileSize) return false;
    int64_t lines = 0;
    for (int64_t i = 0; i < size; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= size || text[i + 1] != '\n')))
            if (++lines > MaxTextFileLines) return false;
    // A last line without a break counts too.
    return lines + (size > 0 && text[size - 1] != '\n' && text[size - 1] != '\r') <=
           MaxTextFileLines;
}

namespace {
std::mutex OversizedLock;
std::vector<std::string> OversizedNoted, OversizedToTell;
} // namespace

// OversizedNoted is never emptied, so a file is queued to OversizedToTell at most once per run,
// even after the queue has been taken.
void NoteOversizedTextFile(const std::string& fileName) {
    std::lock_guard<std::mutex> lock(OversizedLock);
    if (std::find(OversizedNoted.begin(), OversizedNoted.end(), fileName) != OversizedNoted.end())
        return;
    OversizedNoted.push_back(fileName);
    OversizedToTell.push_back(fileName);
}

// Swapping in an empty vector under the lock hands each name to one caller only.
std::vector<std::string> TakeOversizedTextFiles() {
    std::lock_guard<std::mutex> lock(OversizedLock);
    return std::exchange(OversizedToTell, {});
}

void TStringList::SaveToFile(const std::string& fileName) const {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}
