// Folders of the user's own, against real files. Tests run as root, so another user's folder is
// made with chown, and writes are failed with links and plain files rather than permission bits.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/user_folders.hpp"

namespace nuvex::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty root folder of its own. The process id in the name keeps parallel runs
// apart, and SetUp removes the folder first because a killed run may have left one under a reused
// id.
class UserFolders : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("nuvex-folders-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Uses lstat, so for a link this is the link's own mode and not its target's. A path that can't
  // be read gives 0, which matches none of the modes expected below.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }

  fs::path root_;
};

// An absent value unsets the variable, while an empty string sets it to empty; the base folder
// test needs both.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST_F(UserFolders, PrivateFolderIsMadeClosedOrRefused) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    bool accepted;
    std::string error;
  };
  // The target of the link case starts at 0755, so a chmod that followed the link would show in
  // the check after the loop.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  const uid_t nobody = ::getpwnam("nobody") ? ::getpwnam("nobody")->pw_uid : 65534;
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, true, ""},
      {"open to others",
       [](const fs::path& p) { fs::create_directory(p), fs::permissions(p, fs::perms(0777)); }, true, ""},
      {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }, false,
       "a link"},
      {"a dangling link", [&](const fs::path& p) { fs::create_directory_symlink(root_ / "nowhere", p); },
       false, "a link"},
      {"a plain file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false, "not a folder"},
      {"another user's",
       [&](const fs::path& p) { fs::create_directory(p), (void)::chown(p.c_str(), nobody, nobody); }, false,
       "owned by another user"},
  };
  for (const auto& c : cases) {
    // The element's distance from the start of the vector is its index, so the third case works in
    // case-2 and no case sees another's folder.
    const fs::path folder = root_ / ("case-" + std::to_string(&c - cases.data()));
    c.prepare(folder);
    const std::string error = ensure_private_folder(folder);
    if (c.accepted) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(mode_of(folder), 0700u) << c.name;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << c.name;
    } else {
      // Looks for the path, a colon and the reason anywhere in the message, so further words
      // around them are allowed.
      EXPECT_NE(error.find(folder.string() + ": " + c.error), std::string::npos) << c.name << ": " << error;
    }
  }
  EXPECT_EQ(mode_of(elsewhere), 0755u);  // never reached through the link
}

TEST_F(UserFolders, UserFolderIsMadeWithItsParentsAndMayBeALink) {
  EXPECT_EQ(ensure_user_folder(root_ / "home" / ".local" / "share"), "");
  // A parent made on the way must be closed to others too, not just the last folder.
  EXPECT_EQ(mode_of(root_ / "home" / ".local"), 0700u);
  EXPECT_TRUE(fs::is_directory(root_ / "home" / ".local" / "share"));

  // Unlike ensure_private_folder, this one accepts a link that leads to a folder.
  fs::create_directory_symlink(root_ / "home", root_ / "linked");
  EXPECT_EQ(ensure_user_folder(root_ / "linked"), "");

  std::ofstream(root_ / "file") << "x";
  EXPECT_EQ(ensure_user_folder(root_ / "file"), (root_ / "file").string() + ": not a folder");
  EXPECT_NE(ensure_user_folder(root_ / "file" / "below"), "");
}

TEST_F(UserFolders, BaseFolderFromItsVariableOrUnderHome) {
  struct Case {
    std::optional<std::string> variable, home;
    std::optional<fs::path> expected;
  };
  // A relative or empty variable counts as unset and falls back to HOME; a relative or unset HOME
  // then leaves no answer at all.
  const std::vector<Case> cases = {
      {"/data", "/home/u", fs::path("/data")},
      {"relative/data", "/home/u", fs::path("/home/u/.local/share")},
      {"", "/home/u", fs::path("/home/u/.local/share")},
      {std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
      {std::nullopt, "relative", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  const char* saved_home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may not survive the setenv calls in the
  // loop.
  const std::optional<std::string> home_before =
      saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  for (const auto& c : cases) {
    set_or_unset("NUVEX_TEST_DATA_HOME", c.variable);
    set_or_unset("HOME", c.home);
    EXPECT_EQ(xdg_base_folder("NUVEX_TEST_DATA_HOME", ".local/share"), c.expected)
        << c.variable.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
  set_or_unset("HOME", home_before);
  ::unsetenv("NUVEX_TEST_DATA_HOME");
}

}  // namespace
}  // namespace nuvex::platform
