// The registry's keys and values over one INI-form file per root.
#include "Registry.h"

#include "CodePage.h"
#include "Files.h"
#include "SysUtils.h"

#include <QStandardPaths>

#include <sys/stat.h>
#include <vector>

namespace {
// Each root has its own file name, and any root other than the machine's and the classes',
// CURRENT_USER included, uses the user's file name.
const char* RootFileName(HKEY root) {
    switch (root) {
    case HKEY::LOCAL_MACHINE:
        return "HKEY_LOCAL_MACHINE.reg.ini";
    case HKEY::CLASSES_ROOT:
        return "HKEY_CLASSES_ROOT.reg.ini";
    default:
        return "HKEY_CURRENT_USER.reg.ini";
    }
}

// Key paths are stored as section names: parts joined by "\", no leading or trailing one.
std::string Normalise(const std::string& path) {
    std::string r;
    // Slashes count as backslashes, and a separator is dropped when it would lead or double
    // another. For example "/Software//Vimbra/" becomes "Software\Vimbra" once the trailing one is
    // popped below.
    for (char c : path) {
        if (c == '/') c = '\\';
        if (c == '\\' && (r.empty() || r.back() == '\\')) continue;
        r += c;
    }
    while (!r.empty() && r.back() == '\\') r.pop_back();
    return r;
}

// The unnamed default value is stored under "@", and GetValueNames turns it back into an empty
// name.
std::string ValueKey(const std::string& name) { return name.empty() ? "@" : name; }

// The store holds UTF-8; texts in memory are code page 1250. A stored text that is not valid
// UTF-8 comes from an older store, which wrote the code page itself.
bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the length that the lead byte announces: 0xxxxxxx one, 110xxxxx two, 1110xxxx
        // three, 11110xxx four. Any other lead, such as a lone continuation byte, gives zero and
        // the text counts as not UTF-8.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // Every byte after the lead must have the form 10xxxxxx, so a code page 1250 letter
        // followed by plain letters fails here.
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}
std::string ToStore(const std::string& s) { return CpToUtf8(s); }
// Only a text that passes IsUtf8 is converted, and any other is taken to be in the code page
// already, so one reader serves both forms of the store.
std::string FromStore(const std::string& s) { return IsUtf8(s) ? Utf8ToCp(s) : s; }

// Stored values: "S:" + text with CR, LF and "%" escaped, or "D:" + decimal.
std::string Escape(const std::string& s) {
    std::string r;
    // "%" is escaped in the same pass as the line breaks, so a literal "%0A" in a text is stored
    // as "%250A" and is not read back as a line break.
    for (char c : s) {
        if (c == '%') r += "%25";
        else if (c == '\r') r += "%0D";
        else if (c == '\n') r += "%0A";
        else r += c;
    }
    // The store trims the ends of a line.
    if (!r.empty() && (r.back() == ' ' || r.back() == '\t')) {
        const char last = r.back();
        r.pop_back();
        // Only the final character is encoded: "a b " is stored as "a b%20", and its inner space
        // is left as it is.
        r += last == ' ' ? "%20" : "%09";
    }
    return r;
}

std::string Unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int v;
            // The two characters after "%" are read as hexadecimal through the "$" prefix, so
            // "%25" gives back "%". A "%" that is not followed by two hex digits stays a plain
            // character.
            if (TryStrToInt("$" + s.substr(i + 1, 2), v)) {
                r += char(v);
                i += 2;
                continue;
            }
        }
        r += s[i];
    }
    return r;
}
} // namespace

std::string RegistryFolder() {
    // A folder named in the environment arrives as UTF-8 and is turned into the code page that
    // paths have in memory.
    const QByteArray env = qgetenv("VIMBRA_REGISTRY_DIR");
    std::string dir = !env.isEmpty()
                          ? Utf8ToCp(env.toStdString())
                          : QToCpName(QStandardPaths::writableLocation(
                                QStandardPaths::GenericConfigLocation)) + "/vimbra/registry";
    return IncludeTrailingPathDelimiter(dir);
}

std::string RegistryFolder(HKEY root) {
    // The user's root and the classes' root share the user's folder.
    if (root != HKEY_LOCAL_MACHINE) return RegistryFolder();
    // The first of the two variables that is set and non-empty decides, and an empty variable
    // counts as unset.
    for (const char* name : {"VIMBRA_MACHINE_REGISTRY_DIR", "VIMBRA_REGISTRY_DIR"}) {
        const QByteArray env = qgetenv(name);
        if (!env.isEmpty()) return IncludeTrailingPathDelimiter(Utf8ToCp(env.toStdString()));
    }
    return "/var/lib/vimbra/registry/";
}

std::string RegistryStoreFile(HKEY root) {
    return RegistryFolder(root) + RootFileName(root);
}

TRegistry::TRegistry(HKEY root) : FRoot(root) {}

void TRegistry::SetRootKey(HKEY root) {
    FRoot = root;
    // The cached store belongs to the old root's file, so it is dropped and the next Store() opens
    // the new root's file. The open key is closed because its path was under the old root.
    FStore.reset();
    CloseKey();
}

TIniFile& TRegistry::Store() {
    // The store is opened on first use and then kept, so every later call on this object works
    // through the same file object.
    if (!FStore) FStore = std::make_unique<TIniFile>(RegistryStoreFile(FRoot));
    return *FStore;
}

TIniFile& TRegistry::WritableStore() {
    // Only a write makes the store's folder: looking a key up leaves no trace on the disk.
    const std::string folder = RegistryFolder(FRoot);
    std::vector<std::string> missing;
    // The loop walks up from the store's folder while a level is missing, inserting each one at
    // the front so parents come first. It stops at "/" or at any existing entry. With only
    // /var/lib present, "/var/lib/vimbra/registry/" yields "/var/lib/vimbra" and then
    // "/var/lib/vimbra/registry", so only folders made now get their mode changed.
    for (std::string dir = ExcludeTrailingPathDelimiter(folder);
         dir.size() > 1 && !DirectoryExists(dir) && !FileExists(dir); dir = ExtractFileDir(dir))
        missing.insert(missing.begin(), dir);
    ForceDirectories(folder);
    // The computer's keys are there for every user to read, whatever the writer's file mask.
    if (FRoot == HKEY_LOCAL_MACHINE)
        for (const std::string& dir : missing)
            ::chmod(CpToUtf8(dir).c_str(), 0755);
    return Store();
}

void TRegistry::Written(bool fileExisted) {
    // Only a file that this write created gets 0644; an existing store keeps its mode.
    if (FRoot == HKEY_LOCAL_MACHINE && !fileExisted)
        ::chmod(CpToUtf8(RegistryStoreFile(FRoot)).c_str(), 0644);
}

std::string TRegistry::Resolve(const std::string& key) const {
    // A leading slash or backslash makes the path absolute. Otherwise it is joined under the open
    // key, or taken from the root when no key is open. With "Software" open, "Vimbra\Print" gives
    // "Software\Vimbra\Print".
    if (!key.empty() && (key[0] == '\\' || key[0] == '/')) return Normalise(key);
    if (FCurrent.empty()) return Normalise(key);
    return Normalise(FCurrent + "\\" + key);
}

std::string TRegistry::StoredSection() {
    TStringList sections;
    Store().ReadSections(sections);
    // Sections are matched without case on their decoded names, so a section written in code page
    // 1250 is reused in its own spelling. When nothing matches, a new section gets the UTF-8
    // spelling.
    for (int i = 0; i < sections.Count(); ++i)
        if (AnsiSameText(FromStore(sections[i]), FCurrent)) return sections[i];
    return ToStore(FCurrent);
}

std::string TRegistry::StoredName(const std::string& name) {
    const std::string key = ValueKey(name);
    TStringList names;
    Store().ReadSection(StoredSection(), names);
    // This is the same lookup as StoredSection, done over the value names in the open key's
    // section.
    for (int i = 0; i < names.Count(); ++i)
        if (AnsiSameText(FromStore(names[i]), key)) return names[i];
    return ToStore(key);
}

void TRegistry::RequireOpen() const {
    if (!FOpen) throw ERegistryException("No registry key is open");
}

bool TRegistry::KeyExists(const std::string& key) {
    const std::string path = Resolve(key);
    // The empty path is the root, which always exists.
    if (path.empty()) return true;
    TStringList sections;
    Store().ReadSections(sections);
    // A key also exists when only keys below it are stored, so "A" is found through a section
    // "A\B". The trailing backslash stops "AB" from counting as below "A".
    const std::string prefix = path + "\\";
    for (int i = 0; i < sections.Count(); ++i) {
        const std::string s = FromStore(sections[i]);
        if (AnsiSameText(s, path)) return true;
        if (s.size() > prefix.size() && AnsiSameText(s.substr(0, prefix.size()), prefix))
            return true;
    }
    return false;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const std::string path = Resolve(key);
    // Both error fields are cleared first so that they describe only this call.
    FLastError.clear();
    FLastReason = TLangText();
    // The path is already resolved, so the leading "\" makes KeyExists take it from the root
    // instead of resolving it again under the open key.
    if (!KeyExists("\\" + path)) {
        if (!canCreate) return false;
        // When the key cannot be made, the previously open key stays open and LastError tells why.
        if (!MakeSection(path)) return false;
    }
    FCurrent = path;
    FOpen = true;
    return true;
}

bool TRegistry::CreateKey(const std::string& key) {
    const std::string path = Resolve(key);
    FLastError.clear();
    FLastReason = TLangText();
    // An existing key succeeds without touching the disk, and CreateKey never changes which key is
    // open.
    if (KeyExists("\\" + path)) return true;
    return MakeSection(path);
}

namespace {
// Why the store could not be written: the system's reason when the store gives one.
TLangText StoreReason(const Exception& e) {
    // An ini file error carries the system's own reason; any other exception gives its whole text.
    if (const auto* ini = dynamic_cast<const EIniFileError*>(&e)) return ini->Reason();
    return e.Text();
}
} // namespace

bool TRegistry::MakeSection(const std::string& path) {
    // Whether the file existed is checked before the write, because the write itself may create
    // the file and Written needs to know.
    const bool existed = FileExists(RegistryStoreFile(FRoot));
    try {
        WritableStore().CreateSection(ToStore(path));
    } catch (const Exception& e) {
        FLastError = e.what();
        FLastReason = StoreReason(e);
        return false;
    }
    Written(existed);
    return true;
}

bool TRegistry::DeleteKey(const std::string& key) {
    const std::string path = Resolve(key);
    // The root cannot be deleted, and a missing key reports false.
    if (path.empty() || !KeyExists("\\" + path)) return false;
    TStringList sections;
    Store().ReadSections(sections);
    const std::string prefix = path + "\\";
    // Every section equal to the path or below it is erased under its stored spelling, so both
    // UTF-8 and code page sections are removed.
    for (int i = 0; i < sections.Count(); ++i) {
        const std::string s = FromStore(sections[i]);
        if (AnsiSameText(s, path) ||
            (s.size() > prefix.size() && AnsiSameText(s.substr(0, prefix.size()), prefix)))
            Store().EraseSection(sections[i]);
    }
    return true;
}

void TRegistry::GetKeyNames(TStringList& names) {
    names.Clear();
    TStringList sections;
    Store().ReadSections(sections);
    // With no open key the prefix is empty and the top-level keys are listed.
    const std::string prefix = FCurrent.empty() ? "" : FCurrent + "\\";
    for (int i = 0; i < sections.Count(); ++i) {
        const std::string s = FromStore(sections[i]);
        if (s.size() <= prefix.size() || !AnsiSameText(s.substr(0, prefix.size()), prefix))
            continue;
        // Only the first part below the prefix is kept, and a name already seen in any case is
        // skipped. With "A" open and sections "A\B\C" and "A\b", the result is just "B".
        std::string child = s.substr(prefix.size());
        child = child.substr(0, child.find('\\'));
        bool seen = false;
        for (int k = 0; k < names.Count() && !seen; ++k) seen = AnsiSameText(names[k], child);
        if (!seen) names.Add(child);
    }
}

void TRegistry::GetValueNames(TStringList& names) {
    RequireOpen();
    Store().ReadSection(StoredSection(), names);
    for (int i = 0; i < names.Count(); ++i)
        names.SetString(i, names[i] == "@" ? std::string() : FromStore(names[i]));
}

bool TRegistry::ValueExists(const std::string& name) {
    // With no open key this reports false instead of raising, which lets DeleteValue return false.
    return FOpen && Store().ValueExists(StoredSection(), StoredName(name));
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (!ValueExists(name)) return false;
    Store().DeleteKey(StoredSection(), StoredName(name));
    return true;
}

std::string TRegistry::ReadString(const std::string& name) {
    RequireOpen();
    const std::string v = Store().ReadString(StoredSection(), StoredName(name), "");
    // This undoes WriteString in reverse order: first the escapes, then the store's encoding. A
    // missing value reads as empty and gives '', while an integer value raises.
    if (v.rfind("S:", 0) == 0) return FromStore(Unescape(v.substr(2)));
    if (v.rfind("D:", 0) == 0) throw ERegistryException("Invalid data type for '" + name + "'");
    return std::string();
}

int TRegistry::ReadInteger(const std::string& name) {
    RequireOpen();
    const std::string v = Store().ReadString(StoredSection(), StoredName(name), "");
    int r;
    // A missing value reads as empty and so raises, as does "D:" followed by anything that is not
    // a whole number.
    if (v.rfind("D:", 0) != 0 || !TryStrToInt(v.substr(2), r))
        throw ERegistryException("Invalid data type for '" + name + "'");
    return r;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    RequireOpen();
    const bool existed = FileExists(RegistryStoreFile(FRoot));
    try {
        // The text is converted to the store's UTF-8 before escaping, and ReadString undoes the
        // two steps in the opposite order.
        WritableStore().WriteString(StoredSection(), StoredName(name),
                                    "S:" + Escape(ToStore(value)));
    } catch (const Exception& e) {
        // The store's failure is raised again as a registry error that names the value and keeps
        // the system's reason for Reason().
        throw ERegistryException(TLangText("", "Failed to set data for '%s': %s", {name, e.Text()}),
                                 StoreReason(e));
    }
    Written(existed);
}

void TRegistry::WriteInteger(const std::string& name, int value) {
    RequireOpen();
    const bool existed = FileExists(RegistryStoreFile(FRoot));
    try {
        WritableStore().WriteString(StoredSection(), StoredName(name), "D:" + IntToStr(value));
    } catch (const Exception& e) {
        throw ERegistryException(TLangText("", "Failed to set data for '%s': %s", {name, e.Text()}),
                                 StoreReason(e));
    }
    Written(existed);
}
