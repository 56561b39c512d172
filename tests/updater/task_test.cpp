// The whole update task on its own runtime, against a real HTTPS server, real files and a real
// started installer; only the dialogs are scripted.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scripted_dialogs.hpp"
#include "state/update_check_trigger.hpp"
#include "support/release_signing.hpp"
#include "support/test_server.hpp"
#include "task_runtime.hpp"
#include "updater/update_task.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;

// An hour outlasts every test here, so with this interval a second check can come only from
// trigger().
constexpr auto kLongInterval = std::chrono::hours(1);

// Polls every 20 ms until the condition holds or the limit passes. The steady clock keeps the
// limit independent of changes to the system time.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline catches a condition that turned true during the final sleep,
  // and it means even a zero limit tests the condition once.
  return condition();
}

// Permission bits of the path itself: lstat does not follow a link, so a link in place of the
// expected file or folder cannot pass with its target's mode. A missing path gives 0, which
// matches none of the expected 0700 values.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The error code turns a folder that cannot be opened into an empty list instead of an exception,
// so "empty" in the tests below means either no entries or no folder. The order of the entries is
// unspecified, which is why callers compare against one entry at most.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path());
  return found;
}

// Changes the environment of the whole process, so a value stays after the test that set it. Each
// Bed sets all three variables again, which is what undoes an earlier removal.
void set_or_unset(const char* name, const std::optional<fs::path>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// The same answer goes to failure dialogs as to offers, so a test using it must tell the two apart
// by order or title.
ScriptedDialogs::Script answer_every(bool accepted) {
  return [accepted](const platform::MessageDialog&) { return std::optional<bool>(accepted); };
}

// Holds the first offer open, declines the later ones and closes every failure dialog.
ScriptedDialogs::Script hold_first_offer() {
  // A lambda's call operator is const by default, so the count lives behind a pointer, and copies
  // of the script go on with the same count.
  auto offers = std::make_shared<int>(0);
  return [offers](const platform::MessageDialog& d) -> std::optional<bool> {
    if (d.title != "Update available") return true;
    // The first offer raises the count to 1 and gets no answer, so it stays open until the test
    // calls answer_held. The second raises it to 2 and is declined.
    return ++*offers == 1 ? std::nullopt : std::optional<bool>(false);
  };
}

// The signing key and the certificates are made once for all tests. Each Bed keeps plain
// references to them, so they have to outlive every Bed, and tests only read them.
class Suite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    temporary_ = new fs::path(fs::temp_directory_path());
    // The process id keeps runs that go on at the same time out of each other's folders.
    keys_root_ = new fs::path(*temporary_ / ("nuvex-task-keys-" + std::to_string(getpid())));
    key_ = new SigningKey(*keys_root_);
    certs_ = new TestCertificates(TestCertificates::make({"127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    // The folders go first because their paths are read from the objects deleted just below.
    fs::remove_all(*keys_root_);
    fs::remove_all(certs_->dir);
    delete certs_;
    delete key_;
    delete keys_root_;
    delete temporary_;
  }
  // The test bed's temporary folder, read before any task's TMPDIR replaces it.
  static inline fs::path* temporary_ = nullptr;
  static inline fs::path* keys_root_ = nullptr;
  static inline SigningKey* key_ = nullptr;
  static inline TestCertificates* certs_ = nullptr;
};

// One task with folders, a server and a signed fake installer of its own.
class Bed {
 public:
  Bed(const std::string& name, ScriptedDialogs::Script script, const SigningKey& key,
      const TestCertificates& certs, const fs::path& temporary)
      : root_(temporary / ("nuvex-task-" + name + "-" + std::to_string(getpid()))),
        key_(key),
        certs_(certs),
        server_({.tls = &certs}),
        dialogs_(std::make_shared<ScriptedDialogs>(std::move(script))) {
    // Beds made in a loop share a name and a process id, and so this path. Clearing it keeps files
    // of an earlier case from counting as results of the next.
    fs::remove_all(root_);
    for (const char* dir : {"data", "home", "tmp", "release"}) fs::create_directories(root_ / dir);
    // The environment has to be in place before start(), since the task takes its folders from it.
    // With this value the installer is saved below updates().
    set_or_unset("XDG_DATA_HOME", data());
    set_or_unset("HOME", root_ / "home");
    set_or_unset("TMPDIR", root_ / "tmp");
    make_installer("0.7.1", "/bin/sh");
    // Both default replies are built when a request arrives, so a later make_installer() changes
    // the offered signature and the package together. That call takes no lock and belongs before
    // start().
    manifest_ = [this] { return manifest_for("0.7.1", signature_); };
    package_ = [this] { return reply(read_file(installer_)); };
    server_.otherwise([this](const SeenRequest& seen, Wire& wire) {
      Reply reply;
      {
        // The lock covers choosing and building the reply, as a test may swap the functions while
        // the server runs. It is released before the write, so a stalling reply does not block
        // set_manifest() or set_package().
        std::lock_guard lock(script_mutex_);
        reply = seen.target.starts_with("/pkg") ? package_() : manifest_();
      }
      wire.reply(reply);
    });
  }
  ~Bed() {
    // Without a start nothing would fulfil the promise, and the wait below would run its full ten
    // seconds and fail the test.
    if (started_) {
      // A cancellation signal is not thread-safe, so it is emitted from the runtime that runs the
      // task and not from the test's thread.
      boost::asio::post(runtime_.io(), [this] { stop_.emit(boost::asio::cancellation_type::terminal); });
      EXPECT_TRUE(wait_ended(10s)) << "the task did not stop";
    }
    dialogs_->forget_held();
    sender_.reset();
    runtime_.stop();
    // The folder is removed only after the runtime has stopped, so the task cannot write into it
    // while it is being deleted.
    fs::remove_all(root_);
  }

  // The signed fake installer of `version`, which writes its arguments to the marker.
  void make_installer(const std::string& version, const std::string& interpreter) {
    installer_ = root_ / "release" / ("nuvex-music-" + version + "-setup.run");
    // The script is a real executable: its arguments, joined by spaces and followed by a newline,
    // become the marker's content. The interpreter is a parameter so that a test can name one that
    // does not exist and make the start fail.
    write_file(installer_, "#!" + interpreter + "\necho \"$@\" > '" + marker().string() + "'\n");
    // The signature covers this content and names this file, so it has to be made after the write
    // and again whenever either changes.
    signature_ = key_.signature(installer_);
  }
  static Reply reply(std::string body, unsigned status = 200) {
    return {.status = status, .body = std::move(body)};
  }
  // The version and the signature are independent, so a test can offer a version other than the
  // one signed. The JSON is joined without escaping: neither value may contain a quote or a
  // backslash.
  Reply manifest_for(const std::string& version, const std::string& signature) const {
    return reply(R"({"version":")" + version + R"(","notes":"Better","url":"https://127.0.0.1:)" +
                 std::to_string(server_.port()) + R"(/pkg","signature":")" + signature + R"("})");
  }
  void set_manifest(std::function<Reply()> manifest) {
    std::lock_guard lock(script_mutex_);
    manifest_ = std::move(manifest);
  }
  void set_package(std::function<Reply()> package) {
    std::lock_guard lock(script_mutex_);
    package_ = std::move(package);
  }

  // Call it once per Bed, because a second task would fulfil the same promise again, which throws.
  // The adjust function runs after the defaults are set and can override any of them in the
  // config.
  void start(std::chrono::steady_clock::duration interval = kLongInterval,
             std::function<void(updater::UpdaterConfig&)> adjust = {}) {
    auto trigger = state::make_update_check_trigger();
    sender_.emplace(trigger.sender);
    // The request function shares ownership of the receiver, which therefore lives as long as the
    // task holds that function.
    auto requests = std::make_shared<state::UpdateCheckReceiver>(std::move(trigger.receiver));
    updater::UpdateTaskOptions options;
    options.config.endpoints = {"https://127.0.0.1:" + std::to_string(server_.port()) + "/latest.json"};
    options.config.public_key = key_.public_text();
    // One patch level below the default installer's 0.7.1, so the default manifest counts as an
    // update.
    options.config.current_version = "0.7.0";
    // The server's certificate comes from the test's own authority, which the system does not
    // know, so HTTPS needs this extra root.
    options.config.client.extra_root_pem = certs_.ca_pem;
    options.interval = interval;
    if (adjust) adjust(options.config);
    started_ = true;
    // The completion handler ignores the exception, so wait_ended() tells that the task ended but
    // not how. The bound slot is what lets the destructor's stop_ reach the task.
    boost::asio::co_spawn(runtime_.io(),
                          updater::run_update_task(
                              dialogs_, [requests] { return requests->receive(); }, std::move(options)),
                          boost::asio::bind_cancellation_slot(
                              stop_.slot(), [this](std::exception_ptr) { ended_.set_value(); }));
  }
  bool trigger() { return sender_->offer(); }
  // It only waits and does not take the result, so a test and then the destructor can both call
  // it. After the task has ended it returns at once.
  bool wait_ended(std::chrono::milliseconds limit) {
    return ended_future_.wait_for(limit) == std::future_status::ready;
  }

  std::size_t requests_for(const std::string& prefix) const {
    std::size_t count = 0;
    // The comparison adds 1 or 0. Matching by prefix lets a target with a query string count too.
    for (const auto& seen : server_.requests()) count += seen.target.starts_with(prefix);
    return count;
  }
  std::size_t checks() const { return requests_for("/latest.json"); }
  std::size_t downloads() const { return requests_for("/pkg"); }

  ScriptedDialogs& dialogs() { return *dialogs_; }
  [[nodiscard]] fs::path root() const { return root_; }
  [[nodiscard]] fs::path data() const { return root_ / "data"; }
  [[nodiscard]] fs::path updates() const { return data() / "com.quillbay.music.desktop" / "updates"; }
  [[nodiscard]] fs::path marker() const { return root_ / "marker"; }
  [[nodiscard]] const fs::path& installer() const { return installer_; }
  [[nodiscard]] const std::string& signature() const { return signature_; }

 private:
  fs::path root_;
  const SigningKey& key_;
  const TestCertificates& certs_;
  TestServer server_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  fs::path installer_;
  std::string signature_;
  std::mutex script_mutex_;
  std::function<Reply()> manifest_;
  std::function<Reply()> package_;
  std::optional<state::UpdateCheckSender> sender_;
  boost::asio::cancellation_signal stop_;
  std::promise<void> ended_;
  // Initialised from ended_, so it has to stay declared after it.
  std::future<void> ended_future_ = ended_.get_future();
  bool started_ = false;
  TaskRuntime runtime_;  // last: stopped before everything the task uses goes
};

using UpdateTask = Suite;

TEST_F(UpdateTask, NoUpdateShowsNothingAndTheNextCheckWaitsForTheInterval) {
  Bed bed("none", answer_every(false), *key_, *certs_, *temporary_);
  bed.set_manifest([] { return Bed::reply("", 204); });
  bed.start(3s);
  ASSERT_TRUE(eventually([&] { return bed.checks() == 1; }));
  // Half a second is well inside the 3 s interval, so a count still at 1 shows that an answer of
  // "no update" does not lead straight to another check.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(bed.checks(), 1u);
  EXPECT_TRUE(eventually([&] { return bed.checks() == 2; }, 10s));
  EXPECT_TRUE(bed.dialogs().dialogs().empty());
}

TEST_F(UpdateTask, LaterThenARequestOffersItAgainWithoutDownloading) {
  Bed bed("later", answer_every(false), *key_, *certs_, *temporary_);
  bed.start();
  ASSERT_TRUE(bed.dialogs().wait_for_dialogs(1));
  EXPECT_EQ(bed.dialogs().dialogs()[0].text,
            "Nuvex Music 0.7.1 is ready to install.\n\nBetter\n\nIt takes a few seconds and the app reopens "
            "by itself.");
  EXPECT_TRUE(bed.trigger());
  ASSERT_TRUE(bed.dialogs().wait_for_dialogs(2));
  EXPECT_EQ(bed.dialogs().dialogs()[1].title, "Update available");
  // The second offer comes from a fresh check and not from a remembered answer. The interval is an
  // hour, so the request alone caused it.
  EXPECT_EQ(bed.checks(), 2u);
  EXPECT_EQ(bed.downloads(), 0u);
}

TEST_F(UpdateTask, RequestsDuringAnOfferWaitTheirTurnFourAtMost) {
  Bed bed("queued", hold_first_offer(), *key_, *certs_, *temporary_);
  bed.start();
  ASSERT_TRUE(bed.dialogs().wait_for_dialogs(1));
  std::vector<bool> taken;
  for (int i = 0; i < 6; ++i) taken.push_back(bed.trigger());
  // With the first offer still open nothing takes requests out of the queue: four fit, and the
  // fifth and sixth are refused. Answering the offer then lets the four run one by one, for 1 + 4
  // = 5 dialogs and 5 checks.
  EXPECT_EQ(taken, (std::vector<bool>{true, true, true, true, false, false}));
  bed.dialogs().answer_held(false);
  ASSERT_TRUE(bed.dialogs().wait_for_dialogs(5));
  std::this_thread::sleep_for(500ms);  // a sixth pass would come at once
  EXPECT_EQ(bed.dialogs().dialogs().size(), 5u);
  EXPECT_EQ(bed.checks(), 5u);
  EXPECT_EQ(bed.downloads(), 0u);
}

TEST_F(UpdateTask, AFailedCheckIsSilentAndTheNextRequestChecksAgain) {
  Bed bed("stall", answer_every(false), *key_, *certs_, *temporary_);
  Reply stalled = Bed::reply("{\"version\":\"0.7.1\"}");
  // The body stops after 11 characters, in the middle of the JSON, so the check can end only by
  // its time limit.
  stalled.stall_after = std::string_view("{\"version\":").size();
  bed.set_manifest([stalled] { return stalled; });
  bed.start(kLongInterval, [](updater::UpdaterConfig& c) { c.check.whole = 300ms; });
  ASSERT_TRUE(eventually([&] { return bed.checks() == 1; }));
  // Twice the 300 ms limit set above, so the first check has given up before the request is made.
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(bed.trigger());
  EXPECT_TRUE(eventually([&] { return bed.checks() == 2; }));
  EXPECT_TRUE(bed.dialogs().dialogs().empty());
}

TEST_F(UpdateTask, AVersionThatIsNoStrictVersionOffersAndWritesNothing) {
  // A path inside the version, a leading "v" and a leading zero. The version becomes part of the
  // installer's file name, so the first would lead out of the updates folder.
  for (const std::string version : {"1.0.0/../../x", "v1.2.0", "01.2.0"}) {
    Bed bed("bad-version", answer_every(true), *key_, *certs_, *temporary_);
    bed.set_manifest([&bed, version] { return bed.manifest_for(version, bed.signature()); });
    bed.start();
    ASSERT_TRUE(eventually([&] { return bed.checks() == 1; })) << version;
    EXPECT_TRUE(bed.trigger());
    // The second check proves that the first pass is over, so the empty results below are not
    // merely early. The script accepts everything, so an offer would have led to a download.
    ASSERT_TRUE(eventually([&] { return bed.checks() == 2; })) << version;
    EXPECT_TRUE(bed.dialogs().dialogs().empty()) << version;
    EXPECT_TRUE(entries(bed.data()).empty()) << version;
    EXPECT_EQ(bed.downloads(), 0u) << version;
  }
}

TEST_F(UpdateTask, AnAcceptedUpdateIsSavedStartedAndTheProgramAskedToExit) {
  Bed bed("accept", hold_first_offer(), *key_, *certs_, *temporary_);
  fs::create_directories(bed.updates());
  const fs::path saved = bed.updates() / "nuvex-music-0.7.1-setup.run";
  // The file already has the final name, so the test also shows that an existing download is
  // replaced.
  write_file(saved, "an older download of the same version");
  bed.start();
  ASSERT_TRUE(bed.dialogs().wait_for_dialogs(1));
  // These two requests wait behind the open offer. The single check and dialog counted below show
  // that they are dropped once the installer has started.
  EXPECT_TRUE(bed.trigger());
  EXPECT_TRUE(bed.trigger());
  bed.dialogs().answer_held(true);
  ASSERT_TRUE(bed.wait_ended(20s)) << "the task goes on after the installer started";

  EXPECT_EQ(read_file(saved), read_file(bed.installer()));
  EXPECT_EQ(mode_of(saved), 0700u);
  // A single entry means that no partial or temporary file stays beside the installer.
  EXPECT_EQ(entries(bed.updates()), std::vector<fs::path>{saved});
  // The installer runs as a process of its own and may write the marker after the task has ended,
  // hence the polling.
  EXPECT_TRUE(eventually([&] { return read_file(bed.marker()) == "/P /R /UPDATE\n"; }));
  EXPECT_EQ(bed.dialogs().exits(), std::vector<int>{0});
  EXPECT_EQ(bed.dialogs().dialogs().size(), 1u);
  EXPECT_EQ(bed.checks(), 1u);
  EXPECT_EQ(bed.downloads(), 1u);
  const auto& seen = bed.dialogs().dialogs();
  EXPECT_EQ(seen[0].accept_label, "Install and reopen");
}

TEST_F(UpdateTask, WithoutADataFolderTheInstallerGoesToAPrivateTemporaryFolder) {
  Bed bed("no-home", answer_every(true), *key_, *certs_, *temporary_);
  // With both variables gone there is no data folder to derive, and the task falls back to TMPDIR,
  // which the Bed has pointed at its own tmp folder.
  set_or_unset("XDG_DATA_HOME", std::nullopt);
  set_or_unset("HOME", std::nullopt);
  bed.start();
  ASSERT_TRUE(bed.wait_ended(20s));
  const fs::path own = bed.root() / "tmp" / ("com.quillbay.music.desktop-" + std::to_string(::geteuid()));
  // Both levels must be 0700, because a temporary folder is normally shared with other users.
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_EQ(mode_of(own / "updates"), 0700u);
  EXPECT_EQ(read_file(own / "updates" / "nuvex-music-0.7.1-setup.run"), read_file(bed.installer()));
  EXPECT_TRUE(eventually([&] { return read_file(bed.marker()) == "/P /R /UPDATE\n"; }));
}

TEST_F(UpdateTask, FailuresAfterYesAreShownAndLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::function<void(Bed&)> prepare;
    // A function and not a string, since several texts contain paths that exist only once the Bed
    // is made.
    std::function<std::string(Bed&)> text;  // the failure dialog's
    // The default also passes when the folder was not created at all, as entries() gives an empty
    // list for a missing one.
    std::function<void(Bed&)> check = [](Bed& bed) { EXPECT_TRUE(entries(bed.updates()).empty()); };
  };
  const uid_t nobody = ::getpwnam("nobody") ? ::getpwnam("nobody")->pw_uid : 65534;
  const std::vector<Case> cases = {
      {"download 404", [](Bed& bed) { bed.set_package([] { return Bed::reply("gone", 404); }); },
       [](Bed&) { return "The update could not be downloaded: Download request failed with status: 404"; }},
      {"a package that does not match its signature",
       [](Bed& bed) { bed.set_package([] { return Bed::reply("#!/bin/sh\necho something else\n"); }); },
       [](Bed&) { return "The update could not be downloaded: the signature does not match the package"; }},
      {"an older signed installer offered as 0.8.0",
       [](Bed& bed) { bed.set_manifest([&bed] { return bed.manifest_for("0.8.0", bed.signature()); }); },
       [](Bed&) {
         // The bytes match the signature here. What fails is the file name in the signature's
         // trusted comment, which still says 0.7.1, so an old installer cannot pass as a newer
         // version.
         return "The update could not be downloaded: the signature was made for another file than "
                "nuvex-music-0.8.0-setup.run";
       }},
      {"updates is a link elsewhere",
       [](Bed& bed) {
         fs::create_directories(bed.root() / "elsewhere");
         fs::create_directories(bed.updates().parent_path());
         fs::create_directory_symlink(bed.root() / "elsewhere", bed.updates());
       },
       [](Bed& bed) {
         return "The update could not be saved: " + bed.updates().string() + ": a link, not a folder";
       },
       [](Bed& bed) { EXPECT_TRUE(entries(bed.root() / "elsewhere").empty()); }},
      {"updates is another user's",
       [nobody](Bed& bed) {
         fs::create_directories(bed.updates());
         // Giving a folder to another user needs root privileges. A failed ASSERT here leaves only
         // this lambda, and the case then goes on.
         ASSERT_EQ(::chown(bed.updates().c_str(), nobody, nobody), 0);
       },
       [](Bed& bed) {
         return "The update could not be saved: " + bed.updates().string() + ": owned by another user";
       }},
      {"updates is a plain file",
       [](Bed& bed) {
         fs::create_directories(bed.updates().parent_path());
         write_file(bed.updates(), "not a folder");
       },
       [](Bed& bed) { return "The update could not be saved: " + bed.updates().string() + ": not a folder"; },
       [](Bed& bed) { EXPECT_EQ(read_file(bed.updates()), "not a folder"); }},
      {"the installer's interpreter is missing",
       [](Bed& bed) { bed.make_installer("0.7.1", "/nonexistent/sh"); },
       [](Bed& bed) {
         // The kernel reports a missing interpreter as "No such file or directory" although the
         // script itself exists. This case keeps the saved file, because the text tells the user
         // to run it by hand.
         return "The installer could not be started (No such file or directory).\n\nIt was saved to:\n" +
                (bed.updates() / "nuvex-music-0.7.1-setup.run").string() +
                "\n\nRunning it by hand will finish the update.";
       },
       [](Bed& bed) {
         const auto saved = bed.updates() / "nuvex-music-0.7.1-setup.run";
         EXPECT_EQ(read_file(saved), read_file(bed.installer()));
         EXPECT_EQ(entries(bed.updates()), std::vector<fs::path>{saved});
       }},
  };
  for (const auto& c : cases) {
    Bed bed("failure", answer_every(true), *key_, *certs_, *temporary_);
    c.prepare(bed);
    bed.start();
    // The first dialog is the accepted offer, the second reports the failure.
    ASSERT_TRUE(bed.dialogs().wait_for_dialogs(2)) << c.name;
    const auto dialogs = bed.dialogs().dialogs();
    EXPECT_EQ(dialogs[1].title, "Update failed") << c.name;
    EXPECT_EQ(dialogs[1].text, c.text(bed)) << c.name;
    EXPECT_FALSE(fs::exists(bed.marker())) << c.name;
    EXPECT_TRUE(bed.dialogs().exits().empty()) << c.name;
    c.check(bed);
  }
}

}  // namespace
}  // namespace nuvex::test
