#include "platform/autostart/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace nuvex::platform {
namespace {

// A string value of a desktop entry: backslash and control characters escaped.
std::string escape_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One Exec argument in double quotes, with the characters that stay special inside them
// escaped, and "%" doubled so it is never a field code.
std::string quote_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string autostart_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/autostart";
}

std::string desktop_exec_line(const std::string& executable, const std::vector<std::string>& args) {
  std::string line = quote_argument(executable);
  for (const auto& arg : args) line += " " + quote_argument(arg);
  // The string-value escape comes on top of the quoting.
  return escape_value(line);
}

Outcome<Done> enable_autostart(const AutostartEntry& entry) {
  namespace fs = std::filesystem;
  if (entry.executable.empty() || entry.executable.front() != '/') {
    return Outcome<Done>::failure("the program path must be absolute");
  }
  const fs::path folder = autostart_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Outcome<Done>::failure("cannot create " + folder.string() + ": " + ec.message());
  const fs::path file = folder / (entry.identifier + ".desktop");
  const fs::path temporary = folder / ("." + entry.identifier + ".desktop.tmp");
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << escape_value(entry.name) << "\n"
        << "Exec=" << desktop_exec_line(entry.executable, entry.args) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // The text is still buffered here: only the close writes it, so only then is it known
    // whether it went down.
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return Outcome<Done>::failure("cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, file, ec);
  if (ec) return Outcome<Done>::failure("cannot write " + file.string() + ": " + ec.message());
  return done();
}

}  // namespace nuvex::platform
