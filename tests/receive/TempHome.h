#pragma once
// A throw-away home directory for one test: HOME points at it, the inbox is
// $HOME/Ir_Inbox, the install path $HOME/share, and everything is removed at
// the end. "outside" is a sibling directory that nothing received may touch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/AppSettings.h"

namespace lumi::test {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "lumi-receive-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    home_ = root_ / "home";
    outside_ = root_ / "outside";
    fs::create_directories(home_ / "share");
    fs::create_directories(outside_);
    // The inbox below is refused when others can write a level above it,
    // which a umask of 002 would allow.
    fs::permissions(home_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const char* old = getenv("HOME");
    if (old) oldHome_ = old;
    setenv("HOME", home_.c_str(), 1);
    settings.InboxDir = (home_ / "Ir_Inbox").string();
    settings.InboxPrefix = settings.InboxDir + "/";
    settings.InstallPath = (home_ / "share").string();
    settings.SessionListPath = settings.InstallPath + "/session.lst";
  }
  ~TempHome() {
    if (oldHome_.empty())
      unsetenv("HOME");
    else
      setenv("HOME", oldHome_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Inbox() const { return settings.InboxDir; }
  const fs::path& Outside() const { return outside_; }
  const fs::path& Root() const { return root_; }

  static void Write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Every entry below a directory, as paths relative to it, sorted.
  static std::vector<std::string> Tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::end(it); ++it)
      out.push_back(it->path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  AppSettings settings;

 private:
  fs::path root_, home_, outside_;
  std::string oldHome_;
};

}  // namespace lumi::test
