// The programs' boxes on a real X server: a box of any text stands inside the screen; boxes
// stay above their window when it is raised without a window manager; under a window manager
// every box and dialog is a dialog window, a transient of its window, without maximise.
#include "TestUtil.h"

#include "Files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {
bool HaveTools() {
    for (const char* tool : {"Xvfb", "xdotool", "xprop", "xwininfo"})
        if (!Have(tool)) return false;
    return true;
}

// A name without a blank, as a file manager hands it over.
std::string Name(size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += char('a' + i % 26);
    return s;
}

struct TRun {
    int Rc = -1;
    std::string Out;
    std::string Read(const std::string& file) const { return ReadFileBytes(Out + file); }
    std::string Why() const {
        return "driver exit " + std::to_string(Rc) + "; peer: " + Read("peer.log") +
               DriverWaits(Out);
    }
};

// Runs the box peer in Mode on an X server and waits for the box named Name.
TRun RunPeer(const TTempDir& dir, const std::string& tag, const std::string& wm,
             const std::string& name, const std::string& mode, const std::string& arg) {
    TRun r;
    r.Out = dir / (tag + "-" + wm + "/");
    ForceDirectories(r.Out);
    std::ostringstream command;
    command << WITH_XVFB " '" XVFB_BOXES_SCRIPT "' '" BOX_PEER "' '" << r.Out << "' " << wm << " '"
            << name << "' " << mode << " '" << arg << "'";
    r.Rc = RunCommand(command.str());
    return r;
}

// The text after "Property(...) = " or ": " of xprop's line for Property.
std::string Property(const std::string& props, const std::string& name) {
    std::istringstream lines(props);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + "(", 0) == 0 || line.rfind(name + ":", 0) == 0) return line;
    return "";
}

// The decimal window id after "key=" in the driver's list.
long long Id(const std::string& props, const std::string& key) {
    const size_t at = props.find(key + "=");
    return at == std::string::npos ? -1 : std::stoll(props.substr(at + key.size() + 1));
}

// The window id that WM_TRANSIENT_FOR names (xprop shows it in hex); -1 without one.
long long TransientFor(const std::string& props) {
    const std::string line = Property(props, "WM_TRANSIENT_FOR");
    const size_t at = line.find("0x");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at), nullptr, 16);
}

} // namespace

// Texts that made boxes many times as wide as the screen, their buttons off it.
TEST(BoxesOnX, EveryBoxOfALongTextStandsInsideTheScreen) {
    if (!HaveTools()) GTEST_SKIP() << "the X server tools are not installed";
    TTempDir dir;
    WriteFileBytes(dir / "title.txt", "The tale \"" + Name(3000) +
                                          "\" has been changed.\r\nDo you want to save changes?");
    WriteFileBytes(dir / "megabyte.txt", "Cannot open \"" + Name(1 << 20) + "\".");
    WriteFileBytes(dir / "name300.txt", "The name \"" + Name(300) + "\" is too long.");
    struct TCase {
        const char* Tag;
        const char* Mode;
        const char* File;
        const char* Wm;
    };
    const TCase cases[] = {
        {"title", "message", "title.txt", "none"},
        {"megabyte", "message", "megabyte.txt", "none"},
        {"name300", "message", "name300.txt", "openbox"},
        {"question", "yesno", "title.txt", "none"},
        {"prompt", "input", "name300.txt", "openbox"},
        {"installer", "install", "megabyte.txt", "none"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Tag);
        if (std::string(c.Wm) == "openbox" && !Have("openbox")) {
            ADD_FAILURE() << "openbox is not installed";
            continue;
        }
        const TRun r = RunPeer(dir, c.Tag, c.Wm, "Box", c.Mode, dir / c.File);
        ASSERT_EQ(r.Rc, 0) << r.Why();
        std::istringstream screen(r.Read("screen.txt")), box(r.Read("box.txt"));
        int sw = 0, sh = 0, x = -1, y = -1, w = -1, h = -1;
        screen >> sw >> sh;
        box >> x >> y >> w >> h;
        const std::string shown = r.Read("box.txt") + " on " + r.Read("screen.txt");
        EXPECT_GT(w, 0) << shown;
        EXPECT_GE(x, 0) << shown;
        EXPECT_GE(y, 0) << shown;
        EXPECT_LE(x + w, sw) << shown;
        EXPECT_LE(y + h, sh) << shown;
    }
}

// Without a window manager a raised main window would cover its open boxes: the user sees
// nothing and the window takes no clicks. The boxes come back above it, in their order.
TEST(BoxesOnX, BoxesStayAboveTheRaisedMainWindowWithoutAWindowManager) {
    if (!HaveTools()) GTEST_SKIP() << "the X server tools are not installed";
    TTempDir dir;
    const TRun r = RunPeer(dir, "stack", "none", "Box 1", "stack", dir.Path());
    ASSERT_EQ(r.Rc, 0) << r.Why();
    const std::string order = r.Read("stack.txt");
    EXPECT_NE(order.find("main first second"), std::string::npos) << order << DriverWaits(r.Out);
    const std::string props = r.Read("props.txt");
    EXPECT_EQ(TransientFor(props), Id(props, "main")) << props;
}

// Under openbox every box and dialog is a dialog window, a transient of the main window,
// that cannot be maximised.
TEST(BoxesOnX, BoxesAndDialogsAreDialogWindowsUnderAWindowManager) {
    if (!HaveTools()) GTEST_SKIP() << "the X server tools are not installed";
    if (!Have("openbox")) GTEST_SKIP() << "openbox is not installed";
    TTempDir dir;
    WriteFileBytes(dir / "short.txt", "Do you want to save changes?");
    struct TCase {
        const char* Tag;
        const char* Mode;
        const char* Name;
    };
    const TCase cases[] = {
        {"message", "message", "Box"},
        {"question", "yesno", "Box"},
        {"input", "input", "Box"},
        {"installer", "install", "Box"},
        {"recorder", "sound", " Sound recorder"},
        {"folder", "folder", "Vimbra Installer"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Tag);
        const TRun r = RunPeer(dir, c.Tag, "openbox", c.Name, c.Mode, dir / "short.txt");
        ASSERT_EQ(r.Rc, 0) << r.Why();
        const std::string props = r.Read("props.txt");
        EXPECT_NE(Property(props, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"),
                  std::string::npos)
            << props;
        const std::string actions = Property(props, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << props;
        // Openbox offers every dialog the minimise action whatever the window asks (it then
        // minimises the main window with it); the maximise action is the one a dialog loses.
        for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
            EXPECT_EQ(actions.find(action), std::string::npos) << action << "\n" << props;
        EXPECT_EQ(TransientFor(props), Id(props, "main")) << props;
    }
}
