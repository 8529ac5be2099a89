// The folder tree over the file system: the special nodes, listing folders on first
// expansion, the path of a node and the node of a path, and the refresh on folder changes.
#include "zFolderTree.h"

#include "CodePage.h"
#include "Files.h"
#include "SysUtils.h"
#include "System.h"

#include <QApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>

namespace {
// Per-node data kept in column 0: the node's path, its kind, its plain name (the shown text
// follows the display mode) and whether its sub-folders have been listed.
enum : int { rolePath = Qt::UserRole, roleKind, roleName, roleFilled };

std::string Text(const QTreeWidgetItem* n, int role) { return QToCpName(n->data(0, role).toString()); }

// Only one trailing slash is dropped, and never from the root itself: "/home/" gives "/home",
// while "/" stays "/".
std::string WithoutFinalSlash(std::string p) {
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Special nodes first, then the names without regard to case; the same order every time.
bool Before(const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    // Kinds 1 to 4 count as special; the case-sensitive comparison only breaks ties between names
    // that are equal without case, so "Docs" always comes before "docs".
    const bool sa = TzFolderTree::Kind(a) >= nkNetwork && TzFolderTree::Kind(a) <= nkComputer;
    const bool sb = TzFolderTree::Kind(b) >= nkNetwork && TzFolderTree::Kind(b) <= nkComputer;
    if (sa != sb) return sa;
    const int c = a->text(0).compare(b->text(0), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a->text(0) < b->text(0);
}
} // namespace

TzFolderTree::TzFolderTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Expanding a node lists its sub-folders the first time; a change in a watched folder updates
    // that folder's node.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* n) { ExpandingHandler(n); });
    connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString& folder) { FolderChanged(folder); });
}

int TzFolderTree::Kind(const QTreeWidgetItem* node) { return node->data(0, roleKind).toInt(); }
bool TzFolderTree::Filled(const QTreeWidgetItem* node) { return node->data(0, roleFilled).toBool(); }

void TzFolderTree::SetActive(bool active) {
    if (active) Activate();
    else Deactivate();
}

void TzFolderTree::SetFolderOptions(int options) {
    FFolderOptions = options;
    // While inactive the tree is empty, so options and display mode take effect on the next
    // activation.
    if (FActive) UpdateRecycleBinNode();
}

void TzFolderTree::SetDisplayMode(TDisplayMode mode) {
    FDisplayMode = mode;
    if (FActive && DesktopNode()) ApplyDisplayMode(DesktopNode());
}

std::string TzFolderTree::DisplayText(const std::string& name) const {
    if (FDisplayMode == dmUppercase) return AnsiUpperCase(name);
    if (FDisplayMode == dmLowercase) return AnsiLowerCase(name);
    return name;
}

void TzFolderTree::ApplyDisplayMode(QTreeWidgetItem* node) {
    // The shown text is always derived from the stored name, so switching modes back and forth
    // never compounds, and the whole subtree follows.
    node->setText(0, CpToQ(DisplayText(Text(node, roleName))));
    for (int i = 0; i < node->childCount(); ++i) ApplyDisplayMode(node->child(i));
}

void TzFolderTree::Activate() {
    // A second activation builds no second set of roots; Deactivate stops all watching and empties
    // the tree, so a later activation rebuilds from the file system.
    if (FActive) return;
    FActive = true;
    BuildRootNodes();
    UpdateRecycleBinNode();
    if (DesktopNode()) ApplyDisplayMode(DesktopNode());
}

void TzFolderTree::Deactivate() {
    if (!FWatcher.directories().isEmpty()) FWatcher.removePaths(FWatcher.directories());
    clear();
    FActive = false;
}

QTreeWidgetItem* TzFolderTree::AddNode(QTreeWidgetItem* parent, const std::string& name,
                                       const std::string& path, int kind) {
    static QFileIconProvider icons;
    auto* n = new QTreeWidgetItem();
    n->setData(0, rolePath, CpToQ(path));
    n->setData(0, roleKind, kind);
    n->setData(0, roleName, CpToQ(name));
    // Every node starts unlisted, and the expand indicator shows before listing so any folder can
    // be opened, except the trash, which never gets children.
    n->setData(0, roleFilled, false);
    n->setText(0, CpToQ(DisplayText(name)));
    const QFileIconProvider::IconType icon = kind == nkDesktop      ? QFileIconProvider::Desktop
                                             : kind == nkComputer   ? QFileIconProvider::Computer
                                             : kind == nkRecycleBin ? QFileIconProvider::Trashcan
                                                                    : QFileIconProvider::Folder;
    n->setIcon(0, icons.icon(icon));
    n->setChildIndicatorPolicy(kind == nkRecycleBin ? QTreeWidgetItem::DontShowIndicator
                                                    : QTreeWidgetItem::ShowIndicator);
    if (parent) parent->addChild(n);
    else addTopLevelItem(n);
    return n;
}

void TzFolderTree::BuildRootNodes() {
    FDesktopPath = WithoutFinalSlash(ShellFolderPath(CSIDL_DESKTOPDIRECTORY));
    QTreeWidgetItem* desktop = AddNode(nullptr, QToCpName(QFileInfo(CpToQ(FDesktopPath)).fileName()),
                                       FDesktopPath, nkDesktop);
    // The computer node has no path, so nothing is listed from disk for it; its children are the
    // volumes gathered below.
    QTreeWidgetItem* computer = AddNode(desktop, QToCp(QSysInfo::machineHostName()), "", nkComputer);
    // The computer holds the root folder and the mounted volumes.
    std::vector<std::string> volumes = {"/"};
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        const std::string root = QToCpName(s.rootPath());
        // Roots beginning with /proc, /sys, /dev or /run are left out, and "/" is placed once up
        // front.
        if (s.isValid() && s.isReady() && root != "/" && root.rfind("/proc", 0) != 0 &&
            root.rfind("/sys", 0) != 0 && root.rfind("/dev", 0) != 0 && root.rfind("/run", 0) != 0)
            volumes.push_back(root);
    }
    std::sort(volumes.begin() + 1, volumes.end());
    for (const std::string& v : volumes) AddNode(computer, v, v, nkFolder);
    // Marked listed so expanding it never tries to list its empty path and the volumes stay as
    // they are.
    computer->setData(0, roleFilled, true);
    // Listing the desktop puts its folders behind the computer node, which Before keeps in front.
    FillChildren(desktop);
    desktop->setExpanded(true);
    computer->setExpanded(true);
}

void TzFolderTree::UpdateRecycleBinNode() {
    QTreeWidgetItem* bin = NodeOfKind(nkRecycleBin);
    const std::string trash =
        QToCpName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) + "/Trash";
    // The trash node exists only while the option is set and a Trash folder exists under the
    // generic data location; deleting a missing node does nothing.
    const bool wanted = (FFolderOptions & foRecycleBin) && DirectoryExists(trash);
    if (wanted && !bin && DesktopNode()) AddNode(DesktopNode(), "Trash", "", nkRecycleBin);
    else if (!wanted) delete bin;
}

QTreeWidgetItem* TzFolderTree::NodeOfKind(int kind) const {
    // A pre-order walk over the whole tree; the first node of the kind wins.
    QTreeWidgetItemIterator it(const_cast<TzFolderTree*>(this));
    for (; *it; ++it)
        if (Kind(*it) == kind) return *it;
    return nullptr;
}

bool TzFolderTree::FillChildren(QTreeWidgetItem* node) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string folder = Text(node, rolePath);
    bool added = false;
    QDir dir(CpToQ(folder));
    // A node with an empty path, as the computer, or whose folder is gone, is still marked listed,
    // and it loses its indicator when it has no children.
    if (!folder.empty() && dir.exists()) {
        std::vector<QTreeWidgetItem*> children;
        for (const QFileInfo& fi :
             dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
            const std::string name = QToCpName(fi.fileName());
            auto* n = AddNode(node, name, IncludeTrailingPathDelimiter(folder) + name, nkFolder);
            children.push_back(n);
            added = true;
        }
        // Sorted, the special nodes staying in front.
        QList<QTreeWidgetItem*> all = node->takeChildren();
        // All children are taken out and put back in order, so the computer node stays ahead of
        // the desktop's listed folders.
        std::stable_sort(all.begin(), all.end(), Before);
        node->addChildren(all);
        // Only folders actually listed are watched; Unwatch relies on the listed flag to undo
        // this.
        FWatcher.addPath(CpToQ(folder));
    }
    node->setData(0, roleFilled, true);
    node->setChildIndicatorPolicy(node->childCount() > 0 ? QTreeWidgetItem::ShowIndicator
                                                         : QTreeWidgetItem::DontShowIndicator);
    QApplication::restoreOverrideCursor();
    return added;
}

void TzFolderTree::ClearChildren(QTreeWidgetItem* node) {
    // Walks backwards so deleting a child does not shift those still to visit; network, computer
    // and trash nodes survive, and each folder node is unwatched with its whole subtree first.
    for (int i = node->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = node->child(i);
        if (Kind(child) == nkNetwork || Kind(child) == nkComputer || Kind(child) == nkRecycleBin) continue;
        Unwatch(child);
        delete child;
    }
    // Left unlisted with an indicator, so the next expansion or FillChildren lists it afresh.
    node->setData(0, roleFilled, false);
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

void TzFolderTree::ExpandingHandler(QTreeWidgetItem* node) {
    // Listing happens once per node; a node that turns up empty, or whose listing throws, is
    // folded back.
    if (Filled(node)) return;
    try {
        if (!FillChildren(node) && node->childCount() == 0) node->setExpanded(false);
    } catch (const std::exception&) {
        node->setExpanded(false);
    }
}

std::string TzFolderTree::NodePath(QTreeWidgetItem* node) const {
    if (!node) return std::string();
    const int kind = Kind(node);
    if (kind != nkFolder && kind != nkDesktop) return std::string();
    return Text(node, rolePath);
}

QTreeWidgetItem* TzFolderTree::FindPathNode(const std::string& path, bool noExpand) {
    std::string p = WithoutFinalSlash(SlashPath(path));
    // Only absolute paths are looked up, and only once the roots exist.
    if (p.empty() || p[0] != '/' || !DesktopNode()) return nullptr;
    // The start: the desktop for a path inside it, else the volume holding the path.
    QTreeWidgetItem* current = nullptr;
    std::string built;
    // A path inside the desktop folder is looked up from the desktop node even when a volume also
    // holds it.
    if (!FDesktopPath.empty() && (p == FDesktopPath || p.rfind(FDesktopPath + "/", 0) == 0)) {
        current = DesktopNode();
        built = FDesktopPath;
    } else if (QTreeWidgetItem* computer = NodeOfKind(nkComputer)) {
        for (int i = 0; i < computer->childCount(); ++i) {
            const std::string v = Text(computer->child(i), rolePath);
            const std::string prefix = v == "/" ? v : v + "/";
            // The longest matching volume root wins: for "/media/usb/docs" with volumes "/" and
            // "/media/usb", "/" matches first, then "/media/usb" replaces it.
            if ((p == v || p.rfind(prefix, 0) == 0) && v.size() >= built.size()) {
                current = computer->child(i);
                built = v;
            }
        }
    }
    if (!current) return nullptr;
    // What follows the start and its slash: "/media/usb/docs" from "/media/usb" leaves "docs",
    // "/home/a" from "/" leaves "home/a".
    std::string rest = p.substr(std::min(p.size(), built.size() + (built == "/" ? 0 : 1)));
    // A path beginning with two slashes still yields a first part that is not empty.
    if (built == "/" && !rest.empty() && rest[0] == '/') rest.erase(0, 1);
    while (!rest.empty()) {
        const std::string part = rest.substr(0, rest.find('/'));
        rest = rest.find('/') == std::string::npos ? std::string() : rest.substr(rest.find('/') + 1);
        // Each step lists the current node if needed, unless noExpand forbids listing, then finds
        // the child whose stored path equals the path built so far.
        if (!Filled(current)) {
            if (noExpand) return nullptr;
            FillChildren(current);
        }
        built = IncludeTrailingPathDelimiter(built) + part;
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < current->childCount() && !next; ++i)
            if (Text(current->child(i), rolePath) == built) next = current->child(i);
        // A part with no node stops the walk: the deepest node reached is returned, or none with
        // noExpand.
        if (!next) return noExpand ? nullptr : current;
        current = next;
    }
    return current;
}

QTreeWidgetItem* TzFolderTree::SelectPath(const std::string& path) {
    // An empty path, or one outside every root, clears the selection; otherwise the node found, or
    // the deepest one reached, is selected.
    QTreeWidgetItem* node = path.empty() ? nullptr : FindPathNode(path, false);
    setCurrentItem(node);
    // The root and pathless nodes are not checked; when the selected folder is gone from disk, its
    // nearest existing ancestor is relisted and selected instead.
    if (node && Text(node, rolePath).size() > 1 && !DirectoryExists(Text(node, rolePath))) {
        RefreshSelected();
        return nullptr;
    }
    return node;
}

void TzFolderTree::RefreshSelected() {
    QTreeWidgetItem* node = currentItem();
    if (!node || Kind(node) != nkFolder) return;
    // A folder gone since it was listed: its parent is listed again.
    for (QTreeWidgetItem* n = node; n; n = n->parent()) {
        if (DirectoryExists(Text(n, rolePath))) {
            if (n != node) {
                // The ancestor keeps its expansion across relisting, and becomes the selection
                // because the old node was deleted with its siblings.
                const bool open = n->isExpanded();
                ClearChildren(n);
                FillChildren(n);
                n->setExpanded(open);
                setCurrentItem(n);
            }
            return;
        }
    }
}

void TzFolderTree::Unwatch(QTreeWidgetItem* node) {
    // Children first, then the node; only listed nodes with a path were added to the watcher.
    for (int i = 0; i < node->childCount(); ++i) Unwatch(node->child(i));
    const std::string path = Text(node, rolePath);
    if (Filled(node) && !path.empty()) FWatcher.removePath(CpToQ(path));
}

// A listed folder whose content changed: sub-folders gone leave it, new ones join it in their
// sorted place; the others keep their own listing, expansion and selection.
void TzFolderTree::FolderChanged(const QString& folder) {
    // Looked up without listing anything, so a change in a folder that has no listed node is
    // ignored.
    QTreeWidgetItem* node = FindPathNode(QToCpName(folder), true);
    if (!node || !Filled(node)) return;
    const std::string path = Text(node, rolePath);
    QStringList names;
    QDir dir(CpToQ(path));
    // A folder that no longer exists gives no names, so all its folder children are removed.
    if (dir.exists())
        names = dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (int i = node->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = node->child(i);
        // Matching uses the stored name, not the shown text, so the display mode does not matter;
        // special children are never removed here.
        if (Kind(child) != nkFolder || names.contains(child->data(0, roleName).toString())) continue;
        Unwatch(child);
        delete child;
    }
    for (const QString& name : names) {
        bool known = false;
        for (int i = 0; i < node->childCount() && !known; ++i)
            known = Kind(node->child(i)) == nkFolder && node->child(i)->data(0, roleName).toString() == name;
        if (known) continue;
        // AddNode appends, so the new node is detached and reinserted before the first child that
        // does not sort ahead of it, keeping the order without re-sorting existing nodes.
        QTreeWidgetItem* n = AddNode(node, QToCpName(name), IncludeTrailingPathDelimiter(path) + QToCpName(name), nkFolder);
        node->removeChild(n);
        int at = 0;
        while (at < node->childCount() && Before(node->child(at), n)) ++at;
        node->insertChild(at, n);
    }
    // The indicator now tells whether the folder has any children left.
    node->setChildIndicatorPolicy(node->childCount() > 0 ? QTreeWidgetItem::ShowIndicator
                                                         : QTreeWidgetItem::DontShowIndicator);
}
