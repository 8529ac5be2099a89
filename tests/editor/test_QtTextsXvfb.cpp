// Qt's own dialogs speak the interface's language: the options screen's folder chooser on a
// real X server, in Hungarian, in English after a switch back, and in Hungarian again.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {
// The texts the chooser showed in each language, in the order asked for.
std::vector<std::string> Shown(const std::string& out) {
    std::vector<std::string> shown;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("LANGUAGE ", 0) == 0)
            shown.emplace_back();
        else if (!shown.empty())
            shown.back() += line + "\n";
    }
    return shown;
}

} // namespace

TEST(QtTextsOnX, TheFolderChooserSpeaksTheInterfaceLanguage) {
    if (!Have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed: the X server test is skipped";
    std::string out;
    const int rc = RunCommand(std::string("QT_QPA_PLATFORM=xcb " WITH_XVFB " " QT_TEXTS_PEER " ") +
                                  VIMBRA_PROGRAM_FOLDER + " HUN ENG HUN 2>&1",
                              &out);
    ASSERT_EQ(rc, 0) << out;
    const std::vector<std::string> shown = Shown(out);
    ASSERT_EQ(shown.size(), 3u) << out;
    const struct {
        const char* English;
        const char* Hungarian;
    } texts[] = {{"Look in:", "Keres\u00E9s itt:"},
                 {"Directory:", "K\u00F6nyvt\u00E1r:"},
                 {"Choose", "Kiv\u00E1laszt\u00E1s"},
                 {"Cancel", "M\u00E9gse"},
                 {"Computer", "Sz\u00E1m\u00EDt\u00F3g\u00E9p"}};
    for (const auto& t : texts) {
        for (size_t i : {0u, 2u}) {
            EXPECT_NE(shown[i].find(std::string(t.Hungarian) + "\n"), std::string::npos)
                << t.English << " in Hungarian:\n"
                << shown[i];
            EXPECT_EQ(shown[i].find(std::string(t.English) + "\n"), std::string::npos)
                << t.English << " in Hungarian:\n"
                << shown[i];
        }
        EXPECT_NE(shown[1].find(std::string(t.English) + "\n"), std::string::npos)
            << t.English << " in English:\n"
            << shown[1];
    }
}
