// The folder tree of the installer's folder chooser: the desktop, the computer with the root
// folder and the mounted volumes, and the trash when it exists; each folder's sub-folders are
// listed when it is first expanded, and a folder watcher keeps listed folders up to date.
#pragma once

#include <QFileSystemWatcher>
#include <QTreeWidget>

#include <string>

enum TDisplayMode { dmAsis, dmUppercase, dmLowercase };
enum TFolderOption { foNetworkNeighborhood = 1, foRecycleBin = 2, foVirtualFirst = 4 };

// Node kinds, as the chooser's rules name them (this platform has no network nodes, 1 and 5).
enum : int { nkFolder = 0, nkNetwork = 1, nkRecycleBin = 2, nkComputer = 3, nkDesktop = 4,
             nkNetComputer = 5 };

class TzFolderTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TzFolderTree(QWidget* parent = nullptr);

    bool Active() const { return FActive; }
    void SetActive(bool active);
    int FolderOptions() const { return FFolderOptions; }
    void SetFolderOptions(int options);
    TDisplayMode DisplayMode() const { return FDisplayMode; }
    void SetDisplayMode(TDisplayMode mode);

    // The path of a node: empty for none and for the computer and trash nodes.
    std::string NodePath(QTreeWidgetItem* node) const;
    std::string GetSelectedPath() const { return NodePath(currentItem()); }
    // The node of Path, or the deepest listed folder on the way to it (none with NoExpand,
    // which also lists no folder that is not listed yet).
    QTreeWidgetItem* FindPathNode(const std::string& path, bool noExpand);
    // Selects the node of Path; none when the folder selected does not exist any more.
    QTreeWidgetItem* SelectPath(const std::string& path);
    void RefreshSelected();
    void ClearChildren(QTreeWidgetItem* node);
    // Lists the sub-folders of Node; true when it has any.
    bool FillChildren(QTreeWidgetItem* node);

    static int Kind(const QTreeWidgetItem* node);
    static bool Filled(const QTreeWidgetItem* node);
    QTreeWidgetItem* DesktopNode() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }
    QTreeWidgetItem* NodeOfKind(int kind) const;

private:
    void Activate();
    void Deactivate();
    void BuildRootNodes();
    void UpdateRecycleBinNode();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& name,
                             const std::string& path, int kind);
    void ApplyDisplayMode(QTreeWidgetItem* node);
    void ExpandingHandler(QTreeWidgetItem* node);
    void FolderChanged(const QString& folder);
    void Unwatch(QTreeWidgetItem* node);
    std::string DisplayText(const std::string& name) const;

    int FFolderOptions = 0;
    TDisplayMode FDisplayMode = dmAsis;
    bool FActive = false;
    std::string FDesktopPath;
    QFileSystemWatcher FWatcher;
};
