// The song pop-up and the mini player in the real program, under the test bed's X server
// (1600 x 1000) and window manager, driven over the loopback port.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "command_output.hpp"
#include "shell_program/program.hpp"
#include "support/test_server.hpp"
#include "tray_host.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kProgram = NUVEX_PROGRAM;
const std::string kBase = "http://127.0.0.1:17600";

std::string post(const std::string& path, const std::string& body = "") {
  return command_output("curl -s -m 10 -X POST --data-binary '" + body + "' " + kBase + path);
}

Json debug_report() {
  const auto text = command_output("curl -s -m 5 " + kBase + "/control/debug");
  return Json::parse(text, nullptr, false);
}

bool logged(const std::string& line) {
  const Json report = debug_report();
  if (!report.is_object()) return false;
  for (const auto& l : report["toastLog"]) {
    if (l == line) return true;
  }
  return false;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry(const std::string& window) {
  Geometry g;
  std::istringstream lines(command_output("xdotool getwindowgeometry --shell " + window));
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// The program's shown window of this size, or "".
std::string shown_window(int width, int height) {
  std::istringstream ids(command_output("xdotool search --onlyvisible --name '^Nuvex Music$'"));
  std::string id;
  while (std::getline(ids, id)) {
    const auto g = geometry(id);
    if (g.width == width && g.height == height) return id;
  }
  return "";
}

// The main window, while shown.
std::string main_window() {
  return shown_window(1280, 840);
}

std::string active_window() {
  return command_output("xdotool getactivewindow");
}

// Closes the main window as a user would, with the window manager's Alt+F4. On a busy machine the
// key can reach the window manager before the activation has and close nothing: then again.
void hide_main() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string id = main_window();
    if (id.empty()) return;
    command_output("xdotool windowactivate --sync " + id + " key alt+F4");
    if (eventually([] { return main_window().empty(); }, 4s)) return;
  }
}

void activate_main() {
  command_output("xdotool windowactivate --sync " + main_window());
}

std::string new_track(int id, const std::string& extra = "") {
  return R"({"track":{"id":)" + std::to_string(id) +
         R"(,"title":"Night Drive","artist":"The Loopbacks"},)"
         R"("notifyPopups":true)" +
         extra + "}";
}

// The fraction of the screen area's pixels within 15 % of `colour`.
double colour_share(const Geometry& g, const std::string& colour) {
  const std::string file = "/tmp/nuvex-toast-" + std::to_string(getpid()) + ".png";
  command_output("import -window root -crop " + std::to_string(g.width) + "x" + std::to_string(g.height) +
                 "+" + std::to_string(g.x) + "+" + std::to_string(g.y) + " " + file);
  std::error_code kept;  // the last one stays for a look
  fs::copy_file(file, NUVEX_SCREENSHOT, fs::copy_options::overwrite_existing, kept);
  const std::string share =
      command_output("convert " + file + " -fuzz 15% -fill black +opaque '" + colour +
                     "' -fill white -opaque '" + colour + "' -format '%[fx:mean]' info:");
  fs::remove(file);
  return std::atof(share.c_str());
}

// A process the shell started in the background, ended once.
struct Started {
  explicit Started(const std::string& pid_text) : pid(std::atoi(pid_text.c_str())) {}
  ~Started() { end(); }
  void end() {
    if (pid > 0) ::kill(pid, SIGTERM);
    pid = 0;
  }
  pid_t pid;
};

// The program with its own server on 17600 (another run may hold the port for a moment).
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& name, std::map<std::string, std::optional<std::string>> env = {})
      : home_(name), program_(kProgram, home_.environment(env), home_.root() / "stderr") {}
  bool ready() {
    return eventually([] { return logged("toast page loaded and scripting"); }, 60s) &&
           eventually([] { return !main_window().empty(); }, 30s);
  }
  std::string output() const { return program_.output(); }

 private:
  TestHome home_;
  Program program_;
};

bool port_free() {
  return TestServer::listen_if_free({.port = 17600}) != nullptr;
}

TEST(CompanionsProgram, APopUpForANewTrackWhileThePlayerIsBehind) {
  ASSERT_TRUE(eventually(port_free, 60s));
  // A desktop with a tray, where closing the main window only hides it.
  TrayHost tray_host;
  ASSERT_TRUE(tray_host.owns_name());
  RunningProgram program("companions-toast");
  ASSERT_TRUE(program.ready()) << program.output() << debug_report().dump();
  ASSERT_TRUE(eventually([&] { return tray_host.host_queries() > 0; }));

  // An other program's window in front, under where the pop-up goes: the pop-up shows above it,
  // unfocused, at the lower right.
  Started other(command_output("xmessage -geometry 480x200+1150+800 hello >/dev/null 2>&1 & echo $!"));
  ASSERT_GT(other.pid, 0);
  ASSERT_TRUE(eventually([] {
    return command_output("xdotool getactivewindow getwindowname") == "xmessage";
  })) << command_output("xdotool getactivewindow getwindowname");
  // The window the pointer at (1300, 880) is over, as the X server finds it: the other one, until
  // a pop-up there takes the pointer.
  auto under_pointer = [] {
    std::istringstream lines(command_output("xdotool mousemove 1300 880 getmouselocation --shell"));
    std::string line;
    while (std::getline(lines, line) && !line.starts_with("WINDOW=")) {
    }
    return line;
  };
  const std::string beneath = under_pointer();
  ASSERT_FALSE(beneath.empty());
  const auto posting = std::chrono::steady_clock::now();
  post("/control/state", new_track(11));
  std::string toast;
  ASSERT_TRUE(eventually([&] { return !(toast = shown_window(380, 96)).empty(); })) << debug_report().dump();
  const auto g = geometry(toast);
  EXPECT_EQ(g.x, 1202);
  EXPECT_EQ(g.y, 840);
  EXPECT_NE(active_window(), toast);
  EXPECT_NE(under_pointer(), beneath);
  // Its time is up after 4.8 s (the watchdog's timing itself is tested without a display).
  EXPECT_TRUE(eventually([] { return shown_window(380, 96).empty(); }, 8s));
  EXPECT_GT(std::chrono::steady_clock::now() - posting, 4s);

  // The posted accent shows; not clickable, the pointer over it finds the window beneath.
  post("/control/state", new_track(14, R"(,"accent":"#00ff00","notifyClickable":false)"));
  EXPECT_TRUE(eventually([&] { return colour_share(g, "#00ff00") > 0.001; }, 4s));
  ASSERT_TRUE(eventually([&] { return !(toast = shown_window(380, 96)).empty(); }));
  EXPECT_EQ(under_pointer(), beneath);
  EXPECT_TRUE(eventually([] { return shown_window(380, 96).empty(); }, 8s));
  other.end();

  // Main hidden, and clickable: a click brings main back and hides the pop-up.
  hide_main();
  ASSERT_TRUE(eventually([] { return shown_window(1280, 840).empty(); })) << program.output();
  post("/control/state", new_track(12));
  ASSERT_TRUE(eventually([&] { return !(toast = shown_window(380, 96)).empty(); }))
      << debug_report().dump() << "\n"
      << program.output();
  command_output("xdotool mousemove 1300 880 click 1");
  EXPECT_TRUE(eventually([] { return shown_window(380, 96).empty(); }, 3s));
  EXPECT_TRUE(
      eventually([] { return !shown_window(1280, 840).empty() && active_window() == main_window(); }));

  // Main in front: nothing maps.
  activate_main();
  post("/control/state", new_track(13));
  EXPECT_TRUE(eventually([] { return logged("suppressed: app in foreground"); }, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shown_window(380, 96).empty());
}

TEST(CompanionsProgram, PlacementFollowsTheScale) {
  ASSERT_TRUE(eventually(port_free, 60s));
  RunningProgram program("companions-scale", {{"GDK_SCALE", "2"}});
  ASSERT_TRUE(eventually([] { return logged("toast page loaded and scripting"); }, 60s)) << program.output();
  // Another program's window in front (main is larger than the screen at this scale).
  Started other(command_output("xmessage -geometry +100+100 hello >/dev/null 2>&1 & echo $!"));
  ASSERT_TRUE(
      eventually([] { return command_output("xdotool getactivewindow getwindowname") == "xmessage"; }));
  post("/control/state", new_track(21));
  ASSERT_TRUE(eventually([] { return debug_report()["toastVisible"] == true; })) << debug_report().dump();
  EXPECT_EQ(debug_report()["toastPosition"], Json::parse("[804,680]"));
}

TEST(CompanionsProgram, TheMiniPlayerOpensDragsClosesAndSendsCommands) {
  ASSERT_TRUE(eventually(port_free, 60s));
  RunningProgram program("companions-mini");
  ASSERT_TRUE(program.ready()) << program.output() << debug_report().dump();
  activate_main();
  ASSERT_TRUE(eventually([] { return active_window() == main_window(); }));

  post("/mini/toggle");
  std::string mini;
  ASSERT_TRUE(eventually([&] { return !(mini = shown_window(420, 128)).empty(); }));
  auto g = geometry(mini);
  EXPECT_EQ(g.x, 1156);
  EXPECT_EQ(g.y, 782);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(active_window(), main_window());

  // Its five buttons, left to right, queue their commands for the main page's long poll (the
  // page here is signed out, so it does not take them itself).
  for (const int x : {138, 180, 224, 268, 310}) {
    command_output("xdotool mousemove " + std::to_string(g.x + x) + " " + std::to_string(g.y + 97) +
                   " click 1");
  }
  Json commands = Json::array();
  for (int poll = 0; poll < 5 && commands.size() < 5; ++poll) {
    const Json batch =
        Json::parse(command_output("curl -s -m 30 -X POST " + kBase + "/control/commands"), nullptr, false);
    if (!batch.is_array()) break;
    commands.insert(commands.end(), batch.begin(), batch.end());
  }
  EXPECT_EQ(commands, Json::parse(R"([{"action":"thumbDown"},{"action":"previous"},{"action":"toggle"},)"
                                  R"({"action":"next"},{"action":"thumbUp"}])"));

  // Pressed on the artwork and moved: the card follows the pointer exactly.
  command_output("xdotool mousemove 1200 830 mousedown 1");
  for (int step = 1; step <= 8; ++step) {
    command_output("xdotool mousemove " + std::to_string(1200 + 5 * step) + " " +
                   std::to_string(830 + 5 * step / 2));
  }
  command_output("xdotool mouseup 1");
  EXPECT_TRUE(eventually(
      [&] {
        g = geometry(mini);
        return g.x == 1196 && g.y == 802;
      },
      5s))
      << g.x << "," << g.y;

  post("/mini/toggle");
  EXPECT_TRUE(eventually([] { return shown_window(420, 128).empty(); }));
  post("/mini/toggle");
  ASSERT_TRUE(eventually([&] { return !(mini = shown_window(420, 128)).empty(); }));
  EXPECT_TRUE(eventually(
      [&] {
        g = geometry(mini);
        return g.x == 1156 && g.y == 782;
      },
      5s));
}

}  // namespace
}  // namespace nuvex::test
