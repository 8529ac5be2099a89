// A folder shared by every user of a school computer (mode 1777) into which another pupil has
// put, under the names of tales or sounds, what is not a file: a named pipe, and links to
// /dev/zero and /dev/tty. A test then runs again in a process of its own as yet another user,
// under a deadline, so that a program held by one of them fails the test and does not hold the
// run.
#pragma once

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The other pupil and the user who then looks into the folder.
constexpr uid_t PlantingUser = 1001;
constexpr uid_t LookingUser = 65534;

// Folder (made with mode 1777) holds, under each of the Names, a named pipe (the first), a link
// to /dev/zero (the second) and a link to /dev/tty (the third), each the planting user's where
// root runs the test.
inline void PlantNonFiles(const std::string& folder, const std::vector<std::string>& names) {
    ASSERT_EQ(RunCommand("mkdir -p '" + folder + "' && chmod 1777 '" + folder + "'"), 0);
    const char* kinds[] = {"mkfifo '%s'", "ln -s /dev/zero '%s'", "ln -s /dev/tty '%s'"};
    for (size_t i = 0; i < names.size() && i < 3; ++i) {
        std::string command = kinds[i];
        command.replace(command.find("%s"), 2, folder + names[i]);
        ASSERT_EQ(RunCommand(command), 0) << command;
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown((folder + names[i]).c_str(), PlantingUser, PlantingUser), 0);
        }
    }
}

// Hands File to the planting user, where root runs the test.
inline void GiveToPlanter(const std::string& file) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), PlantingUser, PlantingUser), 0);
    }
}

// The value of the variable a test's second run gets; '' in the first run.
inline std::string SecondRunValue(const char* variable) {
    const char* v = std::getenv(variable);
    return v ? v : "";
}

// Runs the current test again in this program, as the looking user where root runs the test
// (else as this user), with Variable set to Value, and fails the test when that run fails or
// has not ended after Seconds. Every folder down to Folder is opened to the looking user.
inline void RunAgainAsAnotherUser(const std::string& folder, const char* variable,
                                  const std::string& value, int seconds) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    for (std::filesystem::path dir = folder; dir.has_relative_path(); dir = dir.parent_path()) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid())
            ::chmod(dir.c_str(), (st.st_mode & 07777) | 0055);
    }
    const std::string user = ::geteuid() == 0 ? "setpriv --reuid=" + std::to_string(LookingUser) +
                                                    " --regid=" + std::to_string(LookingUser) +
                                                    " --clear-groups "
                                              : "";
    // The test program stays where the build put it: a build in a folder closed to others
    // cannot be run by the other user, and that is no fault of the program under test.
    if (!user.empty() && RunCommand(user + "test -x '" + std::string(exe) + "'") != 0)
        GTEST_SKIP() << "user " << LookingUser << " may not run " << exe
                     << ": its folder is closed to other users";
    std::string output;
    const int rc =
        RunCommand("timeout -k 10 " + std::to_string(seconds) + " " + user + "env TMPDIR=/tmp " +
                       variable + "='" + value + "' '" + exe + "' --gtest_filter='" +
                       test->test_suite_name() + "." + test->name() + "' 2>&1",
                   &output);
    EXPECT_NE(rc, 124) << "the second run was still held after " << seconds << " s:\n" << output;
    EXPECT_EQ(rc, 0) << output;
}
