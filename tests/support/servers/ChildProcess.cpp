// What the child-process kit does the same on every system: waiting,
// naming a run's logs and the scratch files. Starting and ending a process
// and the temporary folders are the system's (ChildProcessPosix.cpp,
// ChildProcessWin.cpp).
#include "support/servers/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

std::function<std::string()>& RunNameSource() {
  static std::function<std::string()> source;
  return source;
}

// Our paths are UTF-8 text: on Windows, whose paths are UTF-16, they are
// converted from UTF-8, never read in the ANSI code page.
std::filesystem::path PathOf(const std::string& path) { return std::filesystem::u8path(path); }

}  // namespace

std::string RunName() {
  const std::string name = RunNameSource() ? RunNameSource()() : "";
  return name.empty() ? "setup" : name;
}

void SetRunName(std::function<std::string()> name) { RunNameSource() = std::move(name); }

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(PathOf(path), ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
