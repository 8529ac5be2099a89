// Where the registry's roots are stored: the computer's keys in a store that every user reads,
// each user's keys in the user's own; and a store that cannot be written says why.
#include "Files.h"
#include "Registry.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {
// Sets the environment variables for the life of the object, putting back what they were.
class TEnvironment {
  public:
    TEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    ~TEnvironment() {
        for (const auto& [name, value] : FSaved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
} // namespace

TEST(Registry, TheComputersKeysHaveAStoreOfTheComputerAndTheUsersKeysTheUsers) {
    TTempDir dir;
    const std::string user = dir / "user", machine = dir / "machine", config = dir / "config";
    const struct {
        std::optional<std::string> Store, MachineStore;
        std::string User, Machine;
    } cases[] = {
        // No variable: the user's configuration folder, and the computer's data folder.
        {std::nullopt, std::nullopt, config + "/vimbra/registry/", "/var/lib/vimbra/registry/"},
        // One folder for every root, as the tests name it.
        {user, std::nullopt, user + "/", user + "/"},
        {user, machine, user + "/", machine + "/"},
        {std::nullopt, machine, config + "/vimbra/registry/", machine + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Store.value_or("-") + " " + c.MachineStore.value_or("-"));
        TEnvironment env{{"VIMBRA_REGISTRY_DIR", c.Store},
                         {"VIMBRA_MACHINE_REGISTRY_DIR", c.MachineStore},
                         {"XDG_CONFIG_HOME", config}};
        EXPECT_EQ(RegistryFolder(HKEY_CURRENT_USER), c.User);
        EXPECT_EQ(RegistryFolder(HKEY_CLASSES_ROOT), c.User);
        EXPECT_EQ(RegistryFolder(HKEY_LOCAL_MACHINE), c.Machine);
        EXPECT_EQ(RegistryStoreFile(HKEY_LOCAL_MACHINE), c.Machine + "HKEY_LOCAL_MACHINE.reg.ini");
    }

    // A key of the computer lands in its store only; the user's store knows nothing of it.
    TEnvironment env{{"VIMBRA_REGISTRY_DIR", user}, {"VIMBRA_MACHINE_REGISTRY_DIR", machine}};
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.0", true));
        reg.WriteString("RootPath", "/opt/Vimbra/");
    }
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.x", true));
        reg.WriteString("Language", "HUN");
    }
    EXPECT_TRUE(FileExists(machine + "/HKEY_LOCAL_MACHINE.reg.ini"));
    EXPECT_FALSE(FileExists(user + "/HKEY_LOCAL_MACHINE.reg.ini"));
    EXPECT_FALSE(FileExists(machine + "/HKEY_CURRENT_USER.reg.ini"));
    TRegistry again(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(again.OpenKeyReadOnly("\\software\\vimbra\\vimbratale\\2.0"));
    EXPECT_EQ(again.ReadString("RootPath"), "/opt/Vimbra/");
}

// Written under a file creation mask that keeps everything from others, the computer's store
// is still there for every user to read; the user's own store keeps the mask.
TEST(Registry, TheComputersStoreIsMadeForEveryUserToRead) {
    TTempDir dir;
    const std::string machine = dir / "var/lib/vimbra/registry";
    TEnvironment env{{"VIMBRA_REGISTRY_DIR", dir / "user"},
                     {"VIMBRA_MACHINE_REGISTRY_DIR", machine}};
    const mode_t mask = ::umask(077);
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.OpenKey("\\Software\\Vimbra", true));
        reg.WriteInteger("installed", 1);
        TRegistry user(HKEY_CURRENT_USER);
        EXPECT_TRUE(user.OpenKey("\\Software\\Vimbra", true));
    }
    ::umask(mask);
    for (const std::string& folder :
         {dir / "var", dir / "var/lib", dir / "var/lib/vimbra", machine})
        EXPECT_EQ(ModeOf(folder), 0755u) << folder;
    EXPECT_EQ(ModeOf(machine + "/HKEY_LOCAL_MACHINE.reg.ini"), 0644u);
    EXPECT_EQ(ModeOf(dir / "user/HKEY_CURRENT_USER.reg.ini") & 077, 0u);
}

// A store that cannot be written makes no key: OpenKey and CreateKey answer false and say
// which file and why. Looking keys up still works.
TEST(Registry, AStoreThatCannotBeWrittenSaysWhy) {
    TTempDir dir;
    WriteFileBytes(dir / "plain", "a file where the store's folder would be");
    TEnvironment env{{"VIMBRA_REGISTRY_DIR", dir / "user"},
                     {"VIMBRA_MACHINE_REGISTRY_DIR", dir / "plain/registry"}};
    TRegistry reg(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.KeyExists("\\Software\\Vimbra"));
    EXPECT_FALSE(reg.OpenKey("\\Software\\Vimbra", true));
    EXPECT_NE(reg.LastError().find(dir / "plain/registry/HKEY_LOCAL_MACHINE.reg.ini"),
              std::string::npos)
        << reg.LastError();
    EXPECT_FALSE(reg.CreateKey("\\Software\\Vimbra"));
    EXPECT_FALSE(reg.LastError().empty());
    // The user's store is another folder and works.
    TRegistry user(HKEY_CURRENT_USER);
    EXPECT_TRUE(user.OpenKey("\\Software\\Vimbra", true));
    EXPECT_TRUE(user.LastError().empty());
}
