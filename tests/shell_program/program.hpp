#pragma once
// The real program as a child process with a home of its own inside the test bed.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

extern char** environ;

namespace nuvex::test {

namespace fs = std::filesystem;

// HOME and the XDG folders under one fresh folder; everything else from the test bed.
class TestHome {
 public:
  explicit TestHome(const std::string& name) {
    root_ = fs::temp_directory_path() / ("nuvex-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"home", "config", "data", "cache", "state", "runtime"}) {
      fs::create_directories(root_ / dir);
    }
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  // A helper process of the program's web views may still be writing there; what it leaves is
  // left, rather than the destructor throwing.
  ~TestHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  [[nodiscard]] const fs::path& root() const { return root_; }
  fs::path config() const { return root_ / "config"; }
  fs::path data() const { return root_ / "data"; }

  // The environment with changes: a value sets, none removes.
  std::vector<std::string> environment(
      const std::map<std::string, std::optional<std::string>>& changes = {}) const {
    std::map<std::string, std::optional<std::string>> all;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    all["HOME"] = (root_ / "home").string();
    all["XDG_CONFIG_HOME"] = config().string();
    all["XDG_DATA_HOME"] = data().string();
    all["XDG_CACHE_HOME"] = (root_ / "cache").string();
    all["XDG_STATE_HOME"] = (root_ / "state").string();
    all["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
    // The update check at start stays on this machine (nothing listens there).
    all["NUVEX_UPDATE_ENDPOINT"] = "https://127.0.0.1:1/desktop/latest.json";
    for (const auto& [name, value] : changes) all[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : all) {
      if (value) out.push_back(name + "=" + *value);
    }
    return out;
  }

 private:
  fs::path root_;
};

class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& environment, const fs::path& stderr_file)
      : stderr_file_(stderr_file) {
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) {
        ::dup2(err, STDERR_FILENO);
        ::dup2(err, STDOUT_FILENO);
      }
      char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  ~Program() { kill(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status once the program has ended within `limit`, or none.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  bool running() { return !wait_exit(std::chrono::milliseconds(0)); }

  // Ends the program for sure, whatever it does with other signals.
  void kill() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(10));
    }
  }

  [[nodiscard]] std::string output() const {
    std::ifstream in(stderr_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path stderr_file_;
};

}  // namespace nuvex::test
