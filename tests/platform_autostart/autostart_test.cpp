// The entry is checked the way a session reads it: GLib's desktop-entry launcher starts it.

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/autostart/autostart.hpp"

namespace nuvex::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Autostart : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("nuvex-autostart-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "config");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(Autostart, EntryStartsExactlyTheProgramWithItsArguments) {
  const std::vector<std::string> folders = {"plain",          "with space", "dollar$HOME",
                                            "quote\"d",       "back`tick`", "back\\slash",
                                            "semi;colon&amp", "new\nline",  "'single'"};
  // (A "%" in the program's folder is covered by the Exec table below: GLib checks that the
  // program exists before it expands "%%", so it cannot launch such an entry.)
  int n = 0;
  for (const auto& name : folders) {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    const fs::path program = folder / "nuvex-music";
    {
      std::ofstream script(program);
      script << "#!/bin/sh\nout=\"$1\"; shift\nprintf '%s\\n' \"$0\" \"$@\" > \"$out\"\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    const fs::path out = root_ / ("out" + std::to_string(n++));
    const std::vector<std::string> args = {out.string(), "two words", "$HOME", "100%"};
    const std::string id = "com.quillbay.music.autostart-test" + std::to_string(n);
    ASSERT_TRUE(enable_autostart({id, "Nuvex Music", program.string(), args}));

    const fs::path entry = root_ / "config" / "autostart" / (id + ".desktop");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << name;
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << name << ": " << (error ? error->message : "");
    g_object_unref(info);
    for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(100ms);  // let the script finish writing
    EXPECT_EQ(read_all(out), program.string() + "\ntwo words\n$HOME\n100%\n") << name;
  }
}

TEST_F(Autostart, EntryNamesTheApplicationAndIsRewritten) {
  const AutostartEntry entry{"com.quillbay.music.desktop", "Nuvex Music", "/opt/nuvex/nuvex-music", {}};
  ASSERT_TRUE(enable_autostart(entry));
  const fs::path file = root_ / "config" / "autostart" / "com.quillbay.music.desktop.desktop";
  {
    std::ofstream spoil(file);
    spoil << "garbage";
  }
  ASSERT_TRUE(enable_autostart(entry));
  EXPECT_EQ(read_all(file),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Nuvex Music\n"
            "Exec=\"/opt/nuvex/nuvex-music\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST(DesktopExecLine, QuotesEveryArgument) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"/usr/bin/nuvex"}, R"("/usr/bin/nuvex")"},
      {{"/a b/c", "x y"}, R"("/a b/c" "x y")"},
      // Quoting escapes $ ` " \ with a backslash; the value escape then doubles backslashes.
      {{"/$HOME/`id`"}, R"("/\\$HOME/\\`id\\`")"},
      {{"/q\"d"}, R"("/q\\"d")"},
      {{"/back\\slash"}, R"("/back\\\\slash")"},
      {{"/100%u"}, R"("/100%%u")"},
      {{"/new\nline"}, R"("/new\nline")"},
  };
  for (const auto& [argv, exec] : cases) {
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    EXPECT_EQ(desktop_exec_line(argv[0], args), exec) << argv[0];
  }
}

TEST_F(Autostart, AWriteThatFailsOnlyWhenFlushedIsAFailure) {
  // The text is written through a link to a device that is always full: every byte is taken
  // into the stream's buffer, and the write fails only when the buffer goes down.
  const fs::path folder = root_ / "config" / "autostart";
  fs::create_directories(folder);
  fs::create_symlink("/dev/full", folder / ".x.desktop.tmp");
  auto result = enable_autostart({"x", "X", "/usr/bin/true", {}});
  EXPECT_FALSE(result);
  EXPECT_FALSE(fs::exists(folder / "x.desktop"));
  EXPECT_FALSE(fs::is_symlink(folder / ".x.desktop.tmp"));
}

TEST_F(Autostart, RelativeProgramPathIsRefused) {
  auto result = enable_autostart({"x", "X", "nuvex-music", {}});
  EXPECT_FALSE(result);
  EXPECT_FALSE(fs::exists(root_ / "config" / "autostart" / "x.desktop"));
}

}  // namespace
}  // namespace nuvex::platform
