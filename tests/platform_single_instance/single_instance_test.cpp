/*
 * Plays several launches of one program inside a single process by calling acquire repeatedly with
 * the same id and folder. The first call gets a Primary, which must stay alive to receive; later
 * ones hand their arguments and working folder to it and get HandedOver. Its handler puts each
 * handover into an Inbox, where the test thread waits for it. Other tests disturb this with a
 * leftover socket file, broken bytes, an open folder or a missing runtime folder, and the last one
 * checks the message encoding without any socket.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/single_instance/handover_message.hpp"
#include "platform/single_instance/single_instance.hpp"

namespace nuvex::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kId = "com.quillbay.music.instance-test";

// Makes an empty folder with mode 0700 exactly, whatever the umask, because acquire refuses one
// that others can enter. The name and process id keep tests and parallel runs from meeting each
// other's instance.
fs::path private_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("nuvex-si-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  return dir;
}

class Inbox {
 public:
  void put(Handover handover) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(handover));
    arrived_.notify_all();
  }
  // Returns a copy of everything received once there are at least count handovers, or after ten
  // seconds whatever there is. A timeout is not reported, so callers check the size.
  std::vector<Handover> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Handover> received_;
};

using Primary = std::unique_ptr<SingleInstance>;

TEST(SingleInstance, SecondLaunchHandsOverArgumentsAndFolder) {
  const auto dir = private_dir("handover");
  auto first = SingleInstance::acquire(kId, {{"nuvex-music"}, "/home/a"}, dir);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<Primary>(*first));
  Inbox inbox;
  std::get<Primary>(first.value())->set_handler([&](Handover h) { inbox.put(std::move(h)); });

  // The space and the empty last argument would be lost or split if the arguments were joined into
  // one line on the way.
  const Handover second_launch{{"nuvex-music", "--flag", "with space", ""}, "/tmp/some where"};
  auto second = SingleInstance::acquire(kId, second_launch, dir);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  const auto received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, second_launch.args);
  EXPECT_EQ(received[0].cwd, second_launch.cwd);
}

TEST(SingleInstance, HandoversBeforeTheHandlerAreKept) {
  const auto dir = private_dir("early");
  auto first = SingleInstance::acquire(kId, {}, dir);
  ASSERT_TRUE(first && std::holds_alternative<Primary>(*first));
  // Both launches finish before a handler exists, so the first instance has to hold their messages
  // and later deliver them in order of arrival.
  for (const char* cwd : {"/one", "/two"}) {
    auto later = SingleInstance::acquire(kId, {{"x"}, cwd}, dir);
    ASSERT_TRUE(later) << later.error();
  }
  Inbox inbox;
  std::get<Primary>(first.value())->set_handler([&](Handover h) { inbox.put(std::move(h)); });
  const auto received = inbox.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].cwd, "/one");
  EXPECT_EQ(received[1].cwd, "/two");
}

TEST(SingleInstance, AfterTheFirstEndsTheNextLaunchIsFirst) {
  const auto dir = private_dir("after");
  {
    // Leaving this block destroys the Primary and so ends the first instance.
    auto first = SingleInstance::acquire(kId, {}, dir);
    ASSERT_TRUE(first && std::holds_alternative<Primary>(*first));
  }
  // A socket file left behind (as after a crash) does not matter either.
  const std::string leftover = (dir / (std::string(kId) + ".sock")).string();
  // Binding creates the socket file and closing the descriptor does not remove it, which leaves a
  // file nobody listens on. Binding also fails on an existing path, so the assert below needs the
  // ended instance to have removed its own file.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", leftover.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  auto next = SingleInstance::acquire(kId, {}, dir);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(std::holds_alternative<Primary>(*next));
}

TEST(SingleInstance, MalformedHandoverIsIgnored) {
  const auto dir = private_dir("malformed");
  auto first = SingleInstance::acquire(kId, {}, dir);
  ASSERT_TRUE(first && std::holds_alternative<Primary>(*first));
  Inbox inbox;
  std::get<Primary>(first.value())->set_handler([&](Handover h) { inbox.put(std::move(h)); });
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  (dir / (std::string(kId) + ".sock")).c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The right format mark followed by a little-endian length of 0x7fffffff, 2147483647 bytes, of
    // which none follow.
    const std::string junk = "NUVEX1\xff\xff\xff\x7f";
    ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char reply = 0;
    // Zero is an orderly close and -1 a reset connection; either will do, as long as no byte comes
    // back.
    EXPECT_LE(::recv(fd, &reply, 1, 0), 0);  // closed without the confirmation
    ::close(fd);
  }
  // A proper launch afterwards shows that the instance still serves, and its being the only entry
  // in the inbox shows that the junk never reached the handler.
  auto good = SingleInstance::acquire(kId, {{"ok"}, "/"}, dir);
  ASSERT_TRUE(good) << good.error();
  const auto received = inbox.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, std::vector<std::string>{"ok"});
}

TEST(SingleInstance, FolderOthersCanEnterIsRefused) {
  // Starts private and is then opened to 0755, so the permissions are the only thing wrong with
  // it.
  const auto dir = private_dir("open");
  fs::permissions(dir,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  auto result = SingleInstance::acquire(kId, {}, dir);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("not a private folder"), std::string::npos) << result.error();
}

TEST(SingleInstance, WithoutRuntimeFolderAPrivateTmpFolderServes) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before unsetenv, after which the pointer from getenv may no longer hold.
  const std::string restore = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  // The process id makes the id unique, because the folder under /tmp is derived from it and would
  // otherwise be shared between runs.
  const std::string id = std::string(kId) + "-notmp" + std::to_string(getpid());
  {
    // An empty folder argument leaves the choice to acquire, which with the variable unset falls
    // back to /tmp. The second call must arrive at the same place to find the first.
    auto first = SingleInstance::acquire(id, {}, {});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::holds_alternative<Primary>(*first));
    auto second = SingleInstance::acquire(id, {}, {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  }
  // The fallback folder is named after the id and the user id, so two users don't compete for one
  // name.
  const fs::path folder = "/tmp/" + id + "-" + std::to_string(getuid());
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  fs::remove_all(folder);
  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

TEST(HandoverMessage, RoundTripAndRejects) {
  // The explicit length of 3 keeps the zero byte inside the argument; without it the string would
  // end after b.
  const Handover handover{{"a", "", std::string("b\0c", 3)}, "/w"};
  auto decoded = decode_handover(encode_handover(handover));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, handover.args);
  EXPECT_EQ(decoded->cwd, "/w");

  const std::string good = encode_handover(handover);
  // Each entry breaks one rule of the format. Taking substr(6) of the good message drops its
  // six-character mark, so only the mark differs in the second entry.
  const std::vector<std::string> bad = {
      "",
      "NUVEX2" + good.substr(6),                                      // another format
      good.substr(0, good.size() - 1),                                // truncated
      "NUVEX1",                                                       // no folder
      "NUVEX1" + std::string("\x05\x00\x00\x00", 4) + "ab",           // length past the end
      encode_handover({{std::string(kMaxHandoverBytes, 'x')}, "/"}),  // too big
  };
  // Prints the size on failure, since the bytes may not be printable.
  for (const auto& bytes : bad) EXPECT_FALSE(decode_handover(bytes)) << bytes.size();
}

}  // namespace
}  // namespace nuvex::platform
