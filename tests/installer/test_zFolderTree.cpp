// The folder tree over a private folder tree: the path of a node, the node of a path, listing
// on first expansion, the refresh when folders are made, renamed and removed; the chooser.
#include "TestUtil.h"

#include "Files.h"
#include "System.h"
#include "frmGetPath.h"
#include "zFolderTree.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {
// Collects the display texts of a node's direct children in tree order, so listings can be
// compared as plain string vectors.
std::vector<std::string> Children(QTreeWidgetItem* n) {
    std::vector<std::string> r;
    for (int i = 0; i < n->childCount(); ++i) r.push_back(n->child(i)->text(0).toStdString());
    return r;
}

// Runs Qt's event loop while polling pred, for up to 30 seconds, and returns whether pred became
// true; folder changes reach the tree only while events are processed, so a plain sleep would not
// show them.
template <typename Pred>
bool WaitUntil(Pred pred) {
    return QTest::qWaitFor(pred, 30000);
}
} // namespace

class FolderTree : public ::testing::Test {
protected:
    // Under the private root it makes a/b/c, a/.hidden, a/B2 and z, plus a plain file in a that
    // must never be listed. It also makes project/deep in the real desktop folder, so the desktop
    // node has a known child. The tree is activated only after every folder exists.
    FolderTree() {
        for (const char* d : {"a/b/c", "a/.hidden", "a/B2", "z"}) ForceDirectories(Root / d);
        WriteFileBytes(Root / "a/file.txt", "not a folder");
        Desktop = ShellFolderPath(CSIDL_DESKTOPDIRECTORY);
        ForceDirectories(Desktop + "/project/deep");
        Tree.SetActive(true);
    }
    // The desktop is a real folder outside the private root, so the project folder made there is
    // removed here.
    ~FolderTree() override { fs::remove_all(Desktop + "/project"); }

    // The root path without its trailing delimiter, so tests can append "/a" and compare against
    // NodePath results, which carry no trailing delimiter.
    std::string Base() const { return ExcludeTrailingPathDelimiter(Root.Path()); }

    TTempDir Root;
    std::string Desktop;
    TzFolderTree Tree;
};

// Desktop, computer and file-system root form the top of the tree: the desktop node's path is the
// desktop folder, the computer node has no path, and the computer's first child is "/".
TEST_F(FolderTree, TheSpecialNodesAndTheirPaths) {
    QTreeWidgetItem* desktop = Tree.DesktopNode();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(TzFolderTree::Kind(desktop), nkDesktop);
    EXPECT_EQ(Tree.NodePath(desktop), Desktop);
    QTreeWidgetItem* computer = Tree.NodeOfKind(nkComputer);
    ASSERT_NE(computer, nullptr);
    EXPECT_EQ(computer->parent(), desktop);
    EXPECT_EQ(Tree.NodePath(computer), "");
    EXPECT_EQ(Tree.NodePath(computer->child(0)), "/");
    EXPECT_EQ(Tree.NodePath(nullptr), "");
    // The computer comes first among the desktop's children.
    EXPECT_EQ(desktop->child(0), computer);
    // The project folder made by the fixture shows as the desktop's last child.
    EXPECT_EQ(Children(desktop).back(), "project");
}

// With false as the second argument, a path with missing parts gives the deepest node that exists
// on the way; with true it gives nullptr. A trailing delimiter is ignored, and empty or relative
// paths find nothing.
TEST_F(FolderTree, PathsFindTheirNodesOrTheDeepestOnTheWay) {
    QTreeWidgetItem* c = Tree.FindPathNode(Base() + "/a/b/c/", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Tree.NodePath(c), Base() + "/a/b/c");
    QTreeWidgetItem* b = Tree.FindPathNode(Base() + "/a/b/missing/deeper", false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Tree.NodePath(b), Base() + "/a/b");
    EXPECT_EQ(Tree.FindPathNode(Base() + "/a/b/missing", true), nullptr);
    EXPECT_EQ(Tree.FindPathNode("", false), nullptr);
    EXPECT_EQ(Tree.FindPathNode("relative/path", false), nullptr);
    QTreeWidgetItem* root = Tree.FindPathNode("/", false);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Tree.NodePath(root), "/");
    // Inside the desktop folder the walk starts at the desktop node.
    QTreeWidgetItem* deep = Tree.FindPathNode(Desktop + "/project/deep", false);
    ASSERT_NE(deep, nullptr);
    // The chain is desktop, then project, then deep, with no walk down from "/".
    EXPECT_EQ(deep->parent()->parent(), Tree.DesktopNode());
}

// A folder node starts unfilled and childless; expanding it lists its subfolders once.
TEST_F(FolderTree, FoldersAreListedOnFirstExpansionWithHiddenOnesAndWithoutFiles) {
    QTreeWidgetItem* a = Tree.FindPathNode(Base() + "/a", false);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(TzFolderTree::Filled(a));
    EXPECT_EQ(a->childCount(), 0);
    a->setExpanded(true);
    EXPECT_TRUE(TzFolderTree::Filled(a));
    // "b" sorts before "B2", so this is not plain byte order; the hidden folder is listed and
    // file.txt is not.
    EXPECT_EQ(Children(a), (std::vector<std::string>{".hidden", "b", "B2"}));
    QTreeWidgetItem* hidden = a->child(0);
    // A folder with no subfolders stays childless and does not remain expanded.
    hidden->setExpanded(true);
    EXPECT_EQ(hidden->childCount(), 0);
    EXPECT_FALSE(hidden->isExpanded());
}

// Once a folder is listed, folders made, renamed or removed in it appear in its listing without a
// new expansion.
TEST_F(FolderTree, AListedFolderFollowsFoldersMadeRenamedAndRemoved) {
    QTreeWidgetItem* a = Tree.FindPathNode(Base() + "/a", false);
    ASSERT_NE(a, nullptr);
    a->setExpanded(true);
    // The node is looked up afresh on each call instead of being held, and a missing node reads as
    // an empty listing.
    const auto names = [&] {
        QTreeWidgetItem* n = Tree.FindPathNode(Base() + "/a", true);
        return n ? Children(n) : std::vector<std::string>{};
    };
    ForceDirectories(Root / "a/made");
    // A new folder goes after the existing names, giving four entries.
    EXPECT_TRUE(WaitUntil([&] { return names().size() == 4; }));
    EXPECT_EQ(names(), (std::vector<std::string>{".hidden", "b", "B2", "made"}));
    RenameFile(Root / "a/made", Root / "a/renamed");
    // The renamed folder keeps the last place.
    EXPECT_TRUE(WaitUntil([&] { return names().back() == "renamed"; }));
    RemoveDir(Root / "a/renamed");
    EXPECT_TRUE(WaitUntil([&] { return names().size() == 3; }));
}

// Besides its fixed size and OK caption, the chooser dialog returns true with the selected folder
// on OK and false on Cancel, leaving FPath as it was.
TEST_F(FolderTree, TheChooserReturnsTheFolderSelectedOrTheDeepestOnTheWay) {
    TGetPathDlg dlg;
    EXPECT_EQ(dlg.width(), 310);
    EXPECT_EQ(dlg.height(), 280);
    EXPECT_EQ(dlg.btnOK->text().toStdString(), "OK");
    struct Case {
        std::string start, chosen;
        bool ok;
    } cases[] = {
        {Base() + "/a/b/", Base() + "/a/b", true},
        {Base() + "/a/b/not/there", Base() + "/a/b", true},
        {Base() + "/z", Base() + "/z", false},
    };
    // The zero-delay timer fires only once Execute's event loop is running, so it clicks OK or
    // Cancel inside the open dialog. With OK, FPath becomes the selected node's path: the trailing
    // delimiter is dropped, and a missing tail falls back to the deepest folder that exists.
    for (const Case& c : cases) {
        dlg.FPath = c.start;
        QTimer::singleShot(0, &dlg, [&] { c.ok ? dlg.btnOK->click() : dlg.btnCancel->click(); });
        EXPECT_EQ(dlg.Execute(), c.ok) << c.start;
        EXPECT_EQ(dlg.FPath, c.ok ? c.chosen : c.start) << c.start;
    }
    // OK on the computer node gives no path.
    dlg.ft->setCurrentItem(dlg.ft->NodeOfKind(nkComputer));
    // The computer node has no path, so the selection reads as empty.
    EXPECT_EQ(dlg.ft->GetSelectedPath(), "");
}
