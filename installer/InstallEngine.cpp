// The install script compiler: variables, the module filter, process lines and their owner
// lists, and one compile step per job.
#include "InstallEngine.h"

#include "Files.h"
#include "GeneralH.h"
#include "Package.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "WindowMessages.h"
#include "utils_GENERAL.h"

#include <algorithm>

const char* TInstallEngine::UninstallerName = "uninstall";

// The position is held between 0 and the maximum, and a negative maximum counts as 0: with
// MaxValue 100, 150 becomes 100 and -5 becomes 0.
void TGaugeState::SetProgress(int64_t v) { Progress = std::clamp<int64_t>(v, 0, std::max<int64_t>(MaxValue, 0)); }

// The maximum is set first so that SetProgress clamps against the new value: a position of 80
// becomes 50 when the maximum drops to 50.
void TGaugeState::SetMaxValue(int64_t v) {
    MaxValue = std::max<int64_t>(v, 0);
    SetProgress(Progress);
}

std::optional<HKEY> RootKeyOf(const std::string& name) {
    if (SameText(name, "USER")) return HKEY_CURRENT_USER;
    if (SameText(name, "CLASSES")) return HKEY_CLASSES_ROOT;
    if (SameText(name, "MACHINE")) return HKEY_LOCAL_MACHINE;
    return std::nullopt;
}

// With '"' as the quote character, a field that Quoted wrapped because it holds "|" comes back
// from FBar as one token. Each posted step message reaches WMInstallStep with its wParam as the
// step code.
TInstallEngine::TInstallEngine() {
    FBar.QuoteChar = '"';
    Variables.SetSorted(true);
    SetUserMessageHandler(this, [this](WPARAM wParam, LPARAM) { WMInstallStep(wParam); });
}

void TInstallEngine::Progress() {
    if (OnProgress) OnProgress();
}

// rbDocPrivate counts only when the document folder is configurable at all.
bool TInstallEngine::PrivateDocuments() const {
    return ConfigureDocFolder && rbDocPrivate;
}

std::string TInstallEngine::DocumentFolder() const {
    // Installed for every user, each user's own documents are made by the programs at their
    // first start from the program folder's copy, which is where the installation puts them.
    if (PrivateDocuments()) return ForAllUsers ? InstallFolder : PersonalFolder;
    // When the folder is not configurable, or neither choice is ticked, the documents stay in the
    // install folder.
    if (ConfigureDocFolder && rbDocShared) return CommonFolder;
    return InstallFolder;
}

// For example, group "Games", id "Chess" and version "1.0" give "Software\Games\Chess\1.0\". An
// empty id or version adds nothing, and a part that already ends in "\" gets no second one.
void TInstallEngine::BuildProductRegistryPath() {
    // A registry key path: its parts end in "\" whatever the platform's folder separator.
    const auto part = [](const std::string& s) {
        return s.empty() || s.back() == '\\' ? s : s + "\\";
    };
    ProductRegistryPath = "Software\\" + part(ProjectGroup);
    if (!ProjectId.empty()) ProductRegistryPath += part(ProjectId);
    if (!ProjectVer.empty()) ProductRegistryPath += part(ProjectVer);
}

// The table is rebuilt from the current fields, so BuildProductRegistryPath must run first or
// %PROJECTKEY% copies a stale path. Folder values lose a trailing separator through
// ExcludeBackslash; the registry path keeps its "\" because key lines append to it.
void TInstallEngine::BuildVariables() {
    Variables.Clear();
    const auto add = [this](const char* name, const std::string& value, bool trim) {
        Variables.Add(std::string(name) + "=" + (trim ? ExcludeBackslash(value) : value));
    };
    add("%DOCPATH%", DocumentFolder(), true);
    add("%TEMPPATH%", TempFolder, true);
    add("%SRCROOT%", InstallerFolder, true);
    add("%DSTROOT%", InstallFolder, true);
    add("%PROJECT_GROUP%", ProjectGroup, true);
    add("%PROJECT_NAME%", ProjectName, true);
    add("%PROJECT_ID%", ProjectId, true);
    add("%PROJECT_VER%", ProjectVer, true);
    add("%PROJECTKEY%", ProductRegistryPath, false);
    add("%STARTMENU%", StartMenuFolder, true);
    add("%DESKTOP%", DesktopFolder, true);
    add("%LANGUAGE%", InstallLanguage, false);
    add("%OPEN%", Localize("#1055"), false);
}

namespace {
// A variable line's name and value; the value is all that follows the first "=", so a folder
// holding "=" is kept whole.
void SplitVariable(const std::string& line, std::string& name, std::string& value) {
    // "%DSTROOT%=/opt/a=b" gives the name "%DSTROOT%" and the value "/opt/a=b". A line without "="
    // is all name, with an empty value.
    const size_t eq = line.find('=');
    name = line.substr(0, eq);
    value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
}
} // namespace

// A leading quote drops the first and the last character, so "\"x y\"" becomes "x y" and a lone
// "\"" becomes empty. Names are replaced one after another in sorted order, so a value that holds
// a name coming later in that order is expanded as well.
std::string TInstallEngine::ExpandVariables(const std::string& text) const {
    std::string r = text;
    if (!r.empty() && r[0] == '"') r = r.size() >= 2 ? r.substr(1, r.size() - 2) : std::string();
    for (int i = 0; i < Variables.Count(); ++i) {
        std::string name, value;
        SplitVariable(Variables[i], name, value);
        if (!name.empty()) r = ReplaceText(r, name, value, true);
    }
    return r;
}

// This form keeps quotes and trims both names and values, so padding in a variable line does not
// reach localized names or descriptions.
std::string TInstallEngine::ExpandVariablesTrimmed(const std::string& text) const {
    std::string r = text;
    for (int i = 0; i < Variables.Count(); ++i) {
        std::string name, value;
        SplitVariable(Variables[i], name, value);
        name = Trim(name);
        if (!name.empty()) r = ReplaceText(r, name, Trim(value), true);
    }
    return r;
}

// Each code is upper-cased and given a trailing "," to match the layout of TickedModules: "a, b"
// is checked as "A," and "B," against "A,B,". Empty tokens are skipped, and an empty list means
// the job always runs.
bool TInstallEngine::JobModulesTicked(const std::string& codes) {
    if (codes.empty()) return true;
    FComma.SetText(codes);
    while (FComma.HasMore()) {
        const std::string code = UpperCase(Trim(FComma.NextToken())) + ",";
        if (code != "," && TickedModules.find(code) != std::string::npos) return true;
    }
    return false;
}

// The verb is the first "|" field of the line, so any suffix of owners is part of the comparison.
bool SameProcessLine(const std::string& a, const std::string& b) {
    // Registry keys ignore letter case; paths on the disk keep it.
    const std::string verb = GetField(a, 1, '|');
    if (verb == "CREATEKEY" || verb == "SETKEY") return SameText(a, b);
    return a == b;
}

// A line is added at most once. When there are no job modules, only a whole identical item stops
// it, owners included. Otherwise an item with the same text before "->" takes the job's missing
// module codes into its owner list.
void TInstallEngine::AddProcessLine(const std::string& line) {
    TStringList& list = lbProcess.Items;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& item = list[i];
        const size_t arrow = item.find("->");
        if (JobModules.empty()) {
            if (SameProcessLine(item, line)) return;
            continue;
        }
        if (!SameProcessLine(item.substr(0, arrow), line)) continue;
        // An existing unconditional line covers every choice of modules, so adding owners to it
        // would only narrow it.
        if (arrow == std::string::npos) return; // runs for every choice of modules already
        // For example, an item "X->A," compiled again for the modules "A,B" becomes "X->A,B,". The
        // owner list is cut at 255 characters.
        std::string owners = item.substr(arrow + 2, 255);
        if (owners.empty() || owners.back() != ',') owners += ","; // merged lists end in one
        bool appended = false;
        FComma.SetText(JobModules);
        while (FComma.HasMore()) {
            const std::string code = FComma.NextToken();
            if (owners.find(code + ",") == std::string::npos) {
                owners += code + ",";
                appended = true;
            }
        }
        if (appended) list.SetString(i, item.substr(0, arrow + 2) + owners);
        return;
    }
    // A new line carries JobModules exactly as the job gave it, without a trailing ",". Merging
    // later adds that comma before appending.
    list.Add(JobModules.empty() ? line : line + "->" + JobModules);
}

namespace {
// A field that holds "|" is quoted, so the line can be split again when it runs.
std::string Quoted(const std::string& s) {
    // "a|b" becomes "\"a|b\"", so a later split on "|" keeps the field whole. A field without "|"
    // is left as it is.
    return s.find('|') == std::string::npos ? s : "\"" + s + "\"";
}

std::string WithKeyDelim(const std::string& key) {
    return !key.empty() && key.back() == '\\' ? key : key + "\\";
}

// Up to and with the last separator.
std::string FolderPart(const std::string& s) {
    // "/a/b.txt" gives "/a/", and "b.txt" with no separator gives "".
    for (size_t i = s.size(); i > 0; --i)
        if (IsPathDelim(s[i - 1])) return s.substr(0, i);
    return std::string();
}

std::string NamePart(const std::string& s) { return s.substr(FolderPart(s).size()); }
} // namespace

// A job line reads "VERB(args)->MODULES". JobModules is cleared first so that a job without "->"
// compiles as unconditional, and it stays set while AddProcessLine runs for this job. The args end
// at the next "(" or ")", so they cannot hold parentheses: "MAKEDIR(%DSTROOT%/data)->a" gives
// MAKEDIR, "%DSTROOT%/data" and "A".
void TInstallEngine::lbJobClick() {
    if (!lbJob.Selected()) return;
    JobModules.clear();
    std::string job = lbJob.Items[lbJob.ItemIndex];
    const size_t arrow = job.find("->");
    if (arrow != std::string::npos) {
        JobModules = UpperCase(Trim(job.substr(arrow + 2, 255)));
        // None of the job's modules is ticked, so the job compiles to nothing.
        if (!JobModulesTicked(JobModules)) return;
        job = job.substr(0, arrow);
    }
    const size_t open = job.find('(');
    const std::string verb = UpperCase(job.substr(0, open));
    std::string args;
    if (open != std::string::npos) {
        args = job.substr(open + 1);
        args = args.substr(0, args.find('('));
        args = args.substr(0, args.find(')'));
    }

    if (verb == "COPY" || verb == "UPD") {
        CompileCopy(verb, args);
    } else if (verb == "MAKEDIR") {
        AddProcessLine("MAKEDIR|" + ExpandVariables(args) + "|1");
        WorkTotal += 1;
    } else if (verb == "SHARE") {
        AddProcessLine("SHARE|" + ExpandVariables(args) + "|1");
        WorkTotal += 1;
    } else if (verb == "CREATEKEY") {
        const std::string root = UpperCase(Trim(GetField(args, 1, '|')));
        const std::string key = WithKeyDelim(ExpandVariables(Trim(GetField(args, 2, '|'))));
        AddProcessLine("CREATEKEY|" + root + "|" + key + "|1");
        WorkTotal += 1;
    } else if (verb == "SETKEY") {
        FBar.SetText(args);
        const std::string root = UpperCase(Trim(FBar.NextToken()));
        const std::string key = WithKeyDelim(ExpandVariables(Trim(FBar.NextToken())));
        const std::string name = Trim(FBar.NextToken());
        const std::string type = UpperCase(Trim(FBar.NextToken()));
        const std::string value = Trim(FBar.NextToken());
        AddProcessLine("SETKEY|" + root + "|" + Quoted(key) + "|" + Quoted(name) + "|" + type +
                       "|" + Quoted(value) + "|1");
        WorkTotal += 1;
    } else if (verb == "INI") {
        // INI jobs are collected unexpanded, apart from the process lines.
        IniJobs.Add(args);
    } else if (verb == "ASSOCIATE") {
        CompileAssociate(args);
    } else if (verb == "SHORTCUT") {
        FBar.SetText(args);
        // The folder ends in a separator, so ExecuteMimeType can join it with the name to find the
        // entry.
        const std::string folder = IncludeBackslash(ExpandVariables(Trim(FBar.NextToken())));
        const std::string name = ExpandVariablesTrimmed(Localize(Trim(FBar.NextToken())));
        const std::string target = ExpandVariables(Trim(FBar.NextToken()));
        // The menu's comment, categories and icon, when the job gives them, follow the figure.
        const std::string comment = ExpandVariablesTrimmed(Localize(Trim(FBar.NextToken())));
        const std::string categories = Trim(FBar.NextToken());
        const std::string icon = SlashedPathValue(ExpandVariables(Trim(FBar.NextToken())));
        std::string line =
            "SHORTCUT|" + Quoted(folder) + "|" + Quoted(name) + "|" + Quoted(target) + "|1";
        // The optional fields become fields 6 to 8, which ExecuteMimeType reads back as the
        // comment, categories and icon. They are written only when at least one of them is set, so
        // plain shortcuts keep five fields.
        if (!comment.empty() || !categories.empty() || !icon.empty())
            line += "|" + Quoted(comment) + "|" + Quoted(categories) + "|" + Quoted(icon);
        AddProcessLine(line);
        WorkTotal += 1;
    }
}

void TInstallEngine::CompileCopy(const std::string& verb, const std::string& args) {
    FBar.SetText(args);
    std::string source = Trim(FBar.NextToken());
    std::string dest = Trim(FBar.NextToken());
    std::string expanded = ExpandVariables(source);
    const bool pattern = source.find('*') != std::string::npos;
    const std::string mask = NamePart(expanded);
    if (pattern) {
        source = source.substr(0, source.find('*'));
        expanded = expanded.substr(0, expanded.find('*'));
    }
    std::string entry = source;
    // The package key is the source without "%SRCROOT%" and its separator, which is 10 characters:
    // "%SRCROOT%/bin/app" becomes "bin/app".
    if (AnsiUpperCase(source).rfind("%SRCROOT%", 0) == 0) entry = source.substr(std::min<size_t>(10, source.size()), 255);
    // A destination that is a bare variable, such as "%DSTROOT%", gets a separator so that it is
    // treated as a folder.
    if (!dest.empty() && dest.back() == '%') dest = IncludeBackslash(ExpandVariables(dest));
    else dest = ExpandVariables(dest);

    std::string value;
    // Patterns never use the package; they are always searched for on the disk.
    if (PackagePresent && !pattern && FindPackageEntry(entry, value)) {
        const std::string size = GetField(value, 2, '|');
        // An update replaces only a file that is there; a folder destination gets the entry's
        // name, as the executor writes it.
        const std::string target = IsPathDelim(dest.empty() ? ' ' : dest.back()) ? dest + entry : dest;
        if (verb == "COPY" || FileExists(SlashPath(target))) {
            AddProcessLine(verb + "|\"" + entry + "\"|\"" + dest + "\"|" + size);
            WorkTotal += StrToIntDef(size, 0);
        }
        return;
    }

    // A relative source is looked up below InstallerFolder. A folder that is missing makes the job
    // add nothing, without an error.
    const std::string searched = IsAbsolutePath(expanded) ? expanded : InstallerFolder + expanded;
    const std::string folder = ResolveNoCase(FolderPart(searched));
    if (folder.empty() || !DirectoryExists(folder)) return;
    const std::string dir = IncludeTrailingPathDelimiter(folder);
    for (const TSearchRec& match : FindFiles(dir, mask)) {
        if (match.IsFolder) continue;
        std::string target;
        // Pattern matches keep their own names in the destination's folder: dest "/opt/x/lib/" and
        // the match "libA.so" give "/opt/x/lib/libA.so".
        if (pattern) target = FolderPart(dest) + match.Name;
        else target = !dest.empty() && IsPathDelim(dest.back()) ? dest + match.Name : dest;
        if (verb == "UPD" && !FileExists(SlashPath(target))) continue;
        AddProcessLine("COPY|\"" + dir + match.Name + "\"|\"" + target + "\"|" +
                       IntToStr(match.Size));
        // Copies add their byte count to WorkTotal, while other steps add 1 each.
        WorkTotal += match.Size;
    }
}

// Only the first four associations can be switched off, by cbAssoc. An extension that is not
// listed in AssocList, or whose box is unticked, compiles to nothing.
void TInstallEngine::CompileAssociate(const std::string& args) {
    FBar.SetText(args);
    std::string ext = UpperCase(Trim(FBar.NextToken()));
    const int index = AssocList.IndexOfName("." + ext);
    if (index < 0 || index > 3 || !cbAssoc[index]) return;
    const std::string description = ExpandVariablesTrimmed(FBar.NextToken());
    std::string icon = FBar.NextToken();
    const std::string verb = ExpandVariablesTrimmed(FBar.NextToken());
    std::string command = FBar.NextToken();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    icon = SlashedPathValue(ExpandVariables(icon));
    command = SlashedPathValue(ExpandVariables(command));
    const std::string EXT = Quoted(ext), lext = Quoted(LowerCase(ext));
    const std::string desc = Quoted(description), ico = Quoted(icon), vrb = Quoted(verb),
                      cmd = Quoted(command);
    // For the extension "abc", the key ".abc" names the class key built here. That class holds the
    // description, DefaultIcon and Shell\verb\Command.
    const std::string cls = "VIMBRA_" + EXT;
    AddProcessLine("CREATEKEY|CLASSES|." + lext + "|1");
    AddProcessLine("SETKEY|CLASSES|." + lext + "||STR|" + cls + "|1");
    AddProcessLine("CREATEKEY|CLASSES|" + cls + "|1");
    AddProcessLine("SETKEY|CLASSES|" + cls + "||STR|" + desc + "|1");
    AddProcessLine("CREATEKEY|CLASSES|" + cls + "\\DefaultIcon|1");
    AddProcessLine("SETKEY|CLASSES|" + cls + "\\DefaultIcon||STR|" + ico + "|1");
    AddProcessLine("CREATEKEY|CLASSES|" + cls + "\\Shell|1");
    AddProcessLine("CREATEKEY|CLASSES|" + cls + "\\Shell\\" + vrb + "|1");
    AddProcessLine("CREATEKEY|CLASSES|" + cls + "\\Shell\\" + vrb + "\\Command|1");
    AddProcessLine("SETKEY|CLASSES|" + cls + "\\Shell\\" + vrb + "\\Command||STR|" + cmd + "|1");
    // The same association in the form a Linux desktop follows.
    AddProcessLine("MIMETYPE|" + lext + "|" + desc + "|" + ico + "|" + cmd + "|1");
    // The whole association counts as a single unit of work, however many lines it adds.
    WorkTotal += 1;
}
