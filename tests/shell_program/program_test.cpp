// The real program under the test bed's X server, window manager and session bus.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "command_output.hpp"
#include "program.hpp"
#include "support/release_signing.hpp"
#include "support/test_server.hpp"
#include "tray_host.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kControlPort = 17600;
const std::string kProgram = NUVEX_PROGRAM;

size_t line_count(const std::string& text) {
  if (text.empty()) return 0;
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Windows titled like the program's; only the shown ones with `visible`.
size_t program_windows(bool visible) {
  return line_count(command_output(std::string("xdotool search ") + (visible ? "--onlyvisible " : "") +
                                   "--name '^Nuvex Music$'"));
}

// Closes the visible main window the way its close button does (the window manager's close).
void close_main_window() {
  const std::string id = command_output("xdotool search --onlyvisible --name '^Nuvex Music$' | head -1");
  command_output("xdotool windowactivate --sync " + id + " key alt+F4");
}

std::string tray_item(pid_t pid) {
  return "gdbus call --session --dest org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1 ";
}

void click_tray_menu(pid_t pid, const std::string& label) {
  const std::string menu = tray_item(pid) + "--object-path /MenuBar --method ";
  const std::string layout = command_output(menu + "com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(layout, match, std::regex("\\((\\d+), \\{'label': <'" + label + "'>")))
      << layout;
  command_output(menu + "com.canonical.dbusmenu.Event " + match[1].str() + " clicked '<0>' 0");
}

// Holds the loopback port as another copy of the program would. Another test run may hold it
// for a moment: wait for it.
std::unique_ptr<TestServer> hold_control_port() {
  for (int i = 0; i < 60; ++i) {
    if (auto holder = TestServer::listen_if_free({.port = kControlPort})) return holder;
    std::this_thread::sleep_for(500ms);
  }
  return nullptr;
}

bool control_port_free() {
  return hold_control_port() != nullptr;
}

std::string debug_report() {
  return command_output("curl -s -m 5 http://127.0.0.1:17600/control/debug");
}

// The program's own loopback server reports that the song pop-up's page, loaded from it, runs
// its script.
bool pages_served() {
  return debug_report().find("\"toast page loaded and scripting\"") != std::string::npos;
}

// The program's own process has a GL driver loaded (Mesa's, or another vendor's libGLX/EGL
// implementation); its web processes are not looked at.
bool maps_gl_driver(pid_t pid) {
  return !command_output("grep -E '_dri\\.so|libEGL_|libGLX_|libLLVM' /proc/" + std::to_string(pid) + "/maps")
              .empty();
}

// What the program printed and how far its windows got, for a start that did not finish.
std::string start_report(const Program& program) {
  return program.output() + "\n/control/debug: " + debug_report() +
         "\nwindows: " + std::to_string(program_windows(false)) + ", shown " +
         std::to_string(program_windows(true)) + "\nprocesses:\n" +
         command_output("ps -o pid,stat,etime,time,args --ppid " + std::to_string(program.pid()));
}

TEST(Program, MainWindowShowsTheWebAppAndTheProgramLivesInTheBackground) {
  ASSERT_TRUE(control_port_free()) << "port " << kControlPort << " stays taken";
  // A desktop with a tray: closing only hides, since the tray brings the window back.
  TrayHost tray_host;
  ASSERT_TRUE(tray_host.owns_name());
  TestHome home("program-main");
  Program program(kProgram, home.environment(), home.root() / "stderr");

  // The pages come from the program's own loopback server (the origin the main page's requests
  // carry is the web view test's).
  ASSERT_TRUE(eventually(pages_served, 60s)) << start_report(program);
  EXPECT_TRUE(eventually([] { return program_windows(true) == 1; }));
  EXPECT_EQ(program_windows(false), 3u);  // "main" shown, "toast" and "mini" hidden
  // The windows draw on the CPU: only the web processes open a GL display.
  EXPECT_FALSE(maps_gl_driver(program.pid()));
  // Saved for a look; a blank window compresses to under 10 kB, the rendered page does not.
  EXPECT_TRUE(eventually([] {
    command_output("import -window root '" NUVEX_SCREENSHOT "'");
    return fs::exists(NUVEX_SCREENSHOT) && fs::file_size(NUVEX_SCREENSHOT) > 15000;
  }));

  // Start at login is switched on.
  const auto entry = home.config() / "autostart" / "com.quillbay.music.desktop.desktop";
  EXPECT_TRUE(eventually([&] { return fs::exists(entry); }));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"" + fs::canonical(kProgram).string() + "\"\n"), std::string::npos)
      << text.str();

  // Closing hides: the program runs on (that a hidden page keeps its timer rate is the web view
  // test's).
  ASSERT_TRUE(eventually([&] { return tray_host.host_queries() > 0; }));
  close_main_window();
  ASSERT_TRUE(eventually([] { return program_windows(true) == 0; }));
  EXPECT_TRUE(program.running());

  // A left click on the tray icon brings it back.
  command_output(tray_item(program.pid()) +
                 "--object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 5 5");
  EXPECT_TRUE(eventually([] { return program_windows(true) == 1; }));

  // So does the menu's "Show Nuvex Music".
  close_main_window();
  ASSERT_TRUE(eventually([] { return program_windows(true) == 0; }));
  click_tray_menu(program.pid(), "Show Nuvex Music");
  EXPECT_TRUE(eventually([] { return program_windows(true) == 1; }));

  // A second launch hands over, ends with 0 and brings the main window forward.
  close_main_window();
  ASSERT_TRUE(eventually([] { return program_windows(true) == 0; }));
  Program second(kProgram, home.environment(), home.root() / "stderr-second");
  EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
  EXPECT_TRUE(eventually([] { return program_windows(true) == 1; }));
  EXPECT_TRUE(eventually([] {
    const std::string active = command_output("xdotool getactivewindow getwindowname");
    return active == "Nuvex Music";
  }));

  EXPECT_FALSE(maps_gl_driver(program.pid()));

  // "Quit" ends the process with 0.
  click_tray_menu(program.pid(), "Quit");
  EXPECT_EQ(program.wait_exit(30s), 0) << program.output();
}

TEST(Program, WithoutATrayHostClosingTheMainWindowEndsItWithZero) {
  ASSERT_TRUE(control_port_free()) << "port " << kControlPort << " stays taken";
  TestHome home("program-no-tray");
  Program program(kProgram, home.environment(), home.root() / "stderr");
  ASSERT_TRUE(eventually(pages_served, 60s)) << start_report(program);
  ASSERT_TRUE(eventually([] { return program_windows(true) == 1; }));
  close_main_window();
  EXPECT_EQ(program.wait_exit(30s), 0) << program.output();
}

// The program's own loopback server, once it answers.
bool control_server_up() {
  return eventually(
      [] {
        // Any answer will do: the server is listening.
        return command_output(
                   "curl -s -o /dev/null -w '%{http_code}' -m 2 "
                   "http://127.0.0.1:17600/control/state") != "000";
      },
      60s);
}

std::string post(const std::string& path, const std::string& body) {
  return command_output("curl -s -m 5 -X POST --data-binary '" + body + "' http://127.0.0.1:17600" + path);
}

// Everything queued for the web application, up to and including a sentinel posted last, so
// that "nothing queued" needs no waiting.
std::string commands_before_sentinel() {
  post("/control/cmd", R"({"action":"sentinel"})");
  return command_output("curl -s -m 30 -X POST http://127.0.0.1:17600/control/commands");
}

TEST(Program, MediaControlsShowThePostedTrackAndQueueCommands) {
  ASSERT_TRUE(control_port_free()) << "port " << kControlPort << " stays taken";
  // An instance of an earlier test may still be leaving the bus; playerctl would pick it.
  ASSERT_TRUE(eventually(
      [] { return command_output("playerctl -l 2>/dev/null").find("nuvexmusic") == std::string::npos; },
      60s));
  TestHome home("program-mpris");
  Program program(kProgram, home.environment(), home.root() / "stderr");
  ASSERT_TRUE(control_server_up()) << program.output();
  ASSERT_NE(command_output("curl -s -o /dev/null -w '%{http_code}' -m 5 -X POST --data-binary '{}' "
                           "http://127.0.0.1:17600/control/cmd"),
            "502")
      << "the loopback server has no control mailbox routes";
  const std::string playerctl = "playerctl --player=nuvexmusic ";
  ASSERT_TRUE(eventually([&] { return command_output(playerctl + "status") == "Stopped"; }));

  post("/control/state", R"({"track":{"id":7,"title":"Night Drive","artist":"The Loopbacks","album":"127"},)"
                         R"("artUrl":"http://127.0.0.1:17600/art/7?s=abc","duration":200.5,"position":12,)"
                         R"("playing":true,"volume":0.5})");
  EXPECT_TRUE(eventually([&] { return command_output(playerctl + "status") == "Playing"; }));
  EXPECT_EQ(command_output(playerctl + "metadata --format "
                                       "'{{mpris:trackid}}|{{title}}|{{artist}}|{{album}}|"
                                       "{{mpris:artUrl}}|{{mpris:length}}'"),
            "'/com/quillbay/music/track/7'|Night Drive|The Loopbacks|127|"
            "http://127.0.0.1:17600/art/7?s=abc|200500000");
  EXPECT_EQ(command_output(playerctl + "volume"), "0.500000");  // the player's, not a fixed 1
  // A position far past the track's end is shown within the track.
  post("/control/state", R"({"track":{"id":7},"duration":200.5,"position":1e10,"playing":false})");
  EXPECT_TRUE(eventually([&] { return command_output(playerctl + "status") == "Paused"; }));
  const std::string shown = command_output(playerctl + "position");
  EXPECT_TRUE(shown.starts_with("200.5")) << shown;
  commands_before_sentinel();  // whatever the page queued so far

  // The engine plays nothing here, so Play toggles and a blind Pause does not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"next", R"([{"action":"next"},{"action":"sentinel"}])"},
      {"previous", R"([{"action":"previous"},{"action":"sentinel"}])"},
      {"play-pause", R"([{"action":"toggle"},{"action":"sentinel"}])"},
      {"play", R"([{"action":"toggle"},{"action":"sentinel"}])"},
      {"pause", R"([{"action":"sentinel"}])"},
      {"stop", R"([{"action":"sentinel"}])"},
      {"position 83.25", R"([{"action":"seek","value":83.25},{"action":"sentinel"}])"},
      {"position 5+", R"([{"action":"sentinel"}])"},
  };
  for (const auto& [command, queued] : cases) {
    command_output(playerctl + command);
    EXPECT_EQ(commands_before_sentinel(), queued) << command;
  }
}

TEST(Program, TerminationSignalEndsItWithZero) {
  ASSERT_TRUE(control_port_free()) << "port " << kControlPort << " stays taken";
  TestHome home("program-term");
  Program program(kProgram, home.environment(), home.root() / "stderr");
  ASSERT_TRUE(eventually(pages_served, 60s)) << start_report(program);
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait_exit(30s), 0) << program.output();
}

// An update server on loopback offering 0.7.1 with a signed fake installer, which writes its
// arguments to a marker, and to a second one what it inherited of the variables the program sets
// for its own drawing.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& root)
      : root_(root),
        certs_(TestCertificates::make({"127.0.0.1"})),
        key_(root / "key"),
        server_({.tls = &certs_}) {
    const fs::path installer = root / "nuvex-music-0.7.1-setup.run";
    write_file(installer,
               "#!/bin/sh\necho "
               "\"${GDK_GL-}${WEBKIT_DISABLE_DMABUF_RENDERER-}${WEBKIT_WEB_RENDER_DEVICE_FILE-}\" > '" +
                   inherited().string() + "'\necho \"$@\" > '" + marker().string() + "'\n");
    package_ = read_file(installer);
    const std::string manifest = R"({"version":"0.7.1","notes":"Faster start","url":"https://127.0.0.1:)" +
                                 std::to_string(server_.port()) + R"(/pkg","signature":")" +
                                 key_.signature(installer) + R"("})";
    server_.otherwise([this, manifest](const SeenRequest& seen, Wire& wire) {
      wire.reply({.body = seen.target == "/pkg" ? package_ : manifest});
    });
  }
  ~UpdateServer() { fs::remove_all(certs_.dir); }

  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"NUVEX_UPDATE_ENDPOINT",
             "https://127.0.0.1:" + std::to_string(server_.port()) + "/desktop/latest.json"},
            {"NUVEX_UPDATE_PUBKEY", key_.public_text()},
            {"SSL_CERT_FILE", certs_.ca_file}};
  }
  std::size_t requests_for(const std::string& target) const {
    std::size_t count = 0;
    for (const auto& seen : server_.requests()) count += seen.target == target;
    return count;
  }
  [[nodiscard]] fs::path marker() const { return root_ / "marker"; }
  [[nodiscard]] fs::path inherited() const { return root_ / "inherited"; }

 private:
  fs::path root_;
  TestCertificates certs_;
  SigningKey key_;
  TestServer server_;
  std::string package_;
};

// The shown windows titled `title`.
size_t shown_windows(const std::string& title) {
  return line_count(command_output("xdotool search --onlyvisible --name '^" + title + "$'"));
}

void press_in_window(const std::string& title, const std::string& key) {
  const std::string id = command_output("xdotool search --onlyvisible --name '^" + title + "$' | head -1");
  command_output("xdotool windowactivate --sync " + id + " key " + key);
}

TEST(Program, AnOfferedUpdateIsInstalledOrWaitsForTheNextRequest) {
  ASSERT_TRUE(control_port_free()) << "port " << kControlPort << " stays taken";
  TestHome home("program-update");
  UpdateServer updates(home.root());
  {
    // Escape declines: nothing is downloaded and the program runs on; a request offers it again.
    Program program(kProgram, home.environment(updates.environment()), home.root() / "stderr");
    ASSERT_TRUE(eventually([] { return shown_windows("Update available") == 1; }, 60s)) << program.output();
    press_in_window("Update available", "Escape");
    ASSERT_TRUE(eventually([] { return shown_windows("Update available") == 0; }));
    ASSERT_TRUE(control_server_up()) << program.output();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(updates.requests_for("/pkg"), 0u);
    // A GET or HEAD, which any page can send without an origin, offers nothing.
    EXPECT_EQ(
        command_output("curl -s -o /dev/null -w '%{http_code}' -m 5 http://127.0.0.1:17600/app/check-update"),
        "204");
    EXPECT_EQ(command_output(
                  "curl -s -o /dev/null -w '%{http_code}' -m 5 -I http://127.0.0.1:17600/app/check-update"),
              "204");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(updates.requests_for("/desktop/latest.json"), 1u);
    EXPECT_EQ(shown_windows("Update available"), 0u);
    command_output("curl -s -m 5 -X POST http://127.0.0.1:17600/app/check-update");
    EXPECT_TRUE(eventually([] { return shown_windows("Update available") == 1; }));
    EXPECT_EQ(updates.requests_for("/desktop/latest.json"), 2u);
    program.kill();
  }
  // Return accepts: the installer runs with its three arguments and the program ends with 0.
  Program program(kProgram, home.environment(updates.environment()), home.root() / "stderr-accept");
  ASSERT_TRUE(eventually([] { return shown_windows("Update available") == 1; }, 60s)) << program.output();
  press_in_window("Update available", "Return");
  EXPECT_EQ(program.wait_exit(30s), 0) << program.output();
  EXPECT_TRUE(eventually([&] { return read_file(updates.marker()) == "/P /R /UPDATE\n"; }));
  EXPECT_EQ(read_file(updates.inherited()), "\n");
  EXPECT_EQ(updates.requests_for("/pkg"), 1u);
}

struct FailureCase {
  std::string name;
  std::map<std::string, std::optional<std::string>> environment;
  std::string message;
};

TEST(Program, StartupFailuresEndWith101AndSayWhy) {
  std::vector<FailureCase> cases = {
      {"bad setting", {{"NUVEX_LAN_ADDRESSES", "127.0.0.1,999.1.1.1"}}, "NUVEX_LAN_ADDRESSES"},
      {"no display",
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
       "error while running Nuvex Music: cannot open the X11 display"},
      {"shared runtime folder", {{"XDG_RUNTIME_DIR", "/tmp"}}, "single instance: "},
      {"update key that does not parse",
       {{"NUVEX_UPDATE_PUBKEY", "not a minisign key"}},
       "NUVEX_UPDATE_PUBKEY"},
  };
  // A certificate file that looks like PEM but holds no certificate passes the settings and
  // fails when the LAN clients are built.
  const fs::path bad_ca = fs::temp_directory_path() / ("nuvex-bad-ca-" + std::to_string(getpid()) + ".pem");
  {
    std::ofstream out(bad_ca);
    out << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  }
  cases.push_back({"broken certificate", {{"NUVEX_LAN_CA_FILE", bad_ca.string()}}, "lan client: "});
  for (const auto& c : cases) {
    TestHome home("program-fail");
    Program program(kProgram, home.environment(c.environment), home.root() / "stderr");
    EXPECT_EQ(program.wait_exit(60s), 101) << c.name;
    EXPECT_NE(program.output().find(c.message), std::string::npos) << c.name << ": " << program.output();
  }
  fs::remove(bad_ca);
}

// A copy started from another session, which the single-instance check cannot find, meets the
// port taken: it says so and ends with 101 instead of running on without a server.
TEST(Program, ATakenLoopbackPortEndsItWith101AndSaysWhy) {
  const auto holder = hold_control_port();
  ASSERT_TRUE(holder) << "port " << kControlPort << " stays taken";
  const std::string message =
      "control server: cannot listen on 127.0.0.1:17600: Address already in use; another copy of Nuvex "
      "Music may be running";
  {
    // Without a display: the message on standard error alone.
    TestHome home("program-port-plain");
    Program program(kProgram,
                    home.environment({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}),
                    home.root() / "stderr");
    EXPECT_EQ(program.wait_exit(10s), 101) << program.output();
    EXPECT_NE(program.output().find(message), std::string::npos) << program.output();
  }
  // With one: a dialog as well, and the end once it is answered.
  TestHome home("program-port-dialog");
  Program program(kProgram, home.environment(), home.root() / "stderr");
  ASSERT_TRUE(eventually([] { return shown_windows("Nuvex Music") == 1; }, 30s)) << program.output();
  EXPECT_TRUE(program.running());
  press_in_window("Nuvex Music", "Return");
  EXPECT_EQ(program.wait_exit(10s), 101) << program.output();
  EXPECT_NE(program.output().find(message), std::string::npos) << program.output();
  EXPECT_EQ(program_windows(false), 0u);
}

}  // namespace
}  // namespace nuvex::test
