// The system registry over a file store: one INI-form file per root. The local machine's keys
// are the computer's, written by the administrator and read by every user, so they live in a
// store of the computer ($VIMBRA_MACHINE_REGISTRY_DIR, else $VIMBRA_REGISTRY_DIR, else
// /var/lib/vimbra/registry/); the user's and the classes' keys live in the user's store
// ($VIMBRA_REGISTRY_DIR, else $XDG_CONFIG_HOME/vimbra/registry/). A test that names
// VIMBRA_REGISTRY_DIR alone keeps every root in that one folder. Key paths compare without
// case; values are texts or 32-bit integers. The store is UTF-8; stores written in code page
// 1250 are still read.
#pragma once

#include "IniFiles.h"
#include "StringList.h"

#include <memory>
#include <string>
#include <utility>

enum class HKEY { CURRENT_USER, LOCAL_MACHINE, CLASSES_ROOT };
constexpr HKEY HKEY_CURRENT_USER = HKEY::CURRENT_USER;
constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::LOCAL_MACHINE;
constexpr HKEY HKEY_CLASSES_ROOT = HKEY::CLASSES_ROOT;

class ERegistryException : public Exception {
public:
    using Exception::Exception;
    ERegistryException(const TLangText& text, TLangText reason)
        : Exception(text), FReason(std::move(reason)) {}
    // Why the store could not be written (the system's reason); the whole text when there is
    // no such reason.
    const TLangText& Reason() const {
        return FReason.Key.empty() && FReason.English.empty() ? Text() : FReason;
    }

  private:
    TLangText FReason;
};

// The folder of the user's store, ending in "/".
std::string RegistryFolder();
// The folder of the store that holds Root's keys, ending in "/".
std::string RegistryFolder(HKEY root);
// The file of the store that holds Root's keys.
std::string RegistryStoreFile(HKEY root);

class TRegistry {
public:
    explicit TRegistry(HKEY root = HKEY_CURRENT_USER);

    HKEY RootKey() const { return FRoot; }
    void SetRootKey(HKEY root);
    const std::string& CurrentPath() const { return FCurrent; }

    // A key path with "\" between its parts; one beginning with "\" starts at the root,
    // any other is taken below the open key.
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key) { return OpenKey(key, false); }
    bool CreateKey(const std::string& key);
    bool KeyExists(const std::string& key);
    bool DeleteKey(const std::string& key); // with every key below it
    void CloseKey() { FCurrent.clear(); FOpen = false; }
    bool HasOpenKey() const { return FOpen; }
    void GetKeyNames(TStringList& names);   // direct subkeys of the open key
    void GetValueNames(TStringList& names);

    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    std::string ReadString(const std::string& name); // '' when missing
    int ReadInteger(const std::string& name);        // raises when missing or not an integer
    bool ReadBool(const std::string& name) { return ReadInteger(name) != 0; }
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int value);
    void WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

    // Why the last OpenKey or CreateKey that had to make a key could not: the store's file and
    // the system's reason. '' after one that worked.
    const std::string& LastError() const { return FLastError; }
    // Why, as a text for the interface's language: the system's reason when the store gives one.
    const TLangText& LastReason() const { return FLastReason; }

  private:
    std::string Resolve(const std::string& key) const;
    // The open key's section and a value's name as the store spells them (UTF-8, or code
    // page 1250 in a store written before).
    std::string StoredSection();
    std::string StoredName(const std::string& name);
    TIniFile& Store();
    TIniFile& WritableStore();
    // Adds the key's section to the store; false with LastError when the store cannot be written.
    bool MakeSection(const std::string& path);
    // After a write: a store of the computer made just now is opened to every user's reading.
    void Written(bool fileExisted);
    void RequireOpen() const;

    HKEY FRoot;
    std::string FCurrent;
    bool FOpen = false;
    std::unique_ptr<TIniFile> FStore;
    std::string FLastError;
    TLangText FLastReason;
};
