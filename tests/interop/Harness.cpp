/*
 * Builds the fixtures the interop tests share: temporary folders, reproducible file trees,
 * snapshots to compare, and the peer programs run as child processes. A test makes a tree, lets
 * two programs transfer it, then polls with Snapshot until the result equals what was sent, and
 * Diff words what remains unequal. File contents come from seeds, so a run can be repeated
 * exactly. Most helpers report failure through an empty or false result instead of throwing, so
 * callers must check it, as with Which before Obexftp.
 */
#include "Harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace lumi::interop {

TempRoot::TempRoot() {
  char tmpl[] = "/tmp/lumi-interop-XXXXXX";
  // If mkdtemp fails, path stays empty, and the destructor then removes nothing.
  if (mkdtemp(tmpl)) path = tmpl;
}

TempRoot::~TempRoot() {
  std::error_code ec;
  if (!path.empty()) fs::remove_all(path, ec);
}

void ClearDir(const fs::path& dir) {
  std::error_code ec;
  // With the error_code forms a missing dir just ends the loop, where the plain iterator would
  // throw.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    fs::remove_all(it->path(), ec);
}

std::string Which(const char* program) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + program;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// ---- trees ----

namespace {

// Entries that vanish between the listing and the reading (a temporary file
// renamed into place, a tree being cleared) are left out; those that appear
// meanwhile may or may not be in.
void Walk(const fs::path& root, const std::string& prefix, Tree& tree) {
  DIR* dir = opendir(root.c_str());
  // A root that does not exist yet gives an empty tree, so a test can poll for a folder before the
  // transfer has created it.
  if (!dir) return;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = root / name;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry entry;
    if (S_ISDIR(st.st_mode)) {
      entry.dir = true;
      // Stored before descending, so an empty folder still shows up. Its mtime stays 0, which
      // keeps folder times out of the comparison of whole trees.
      tree[rel] = entry;
      Walk(path, rel, tree);
      continue;
    }
    // lstat does not follow a symbolic link and O_NOFOLLOW makes opening one fail, so links are
    // left out of the tree.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) entry.bytes.append(buf, size_t(n));
    // n is 0 only at end of file; after a read error it is -1 and the partial entry is dropped.
    // fstat asks the open descriptor, so the time belongs to the bytes just read even if the name
    // now leads to another file.
    const bool whole = n == 0 && fstat(fd, &st) == 0;
    close(fd);
    if (!whole) continue;
    entry.mtime = st.st_mtime;
    tree[rel] = std::move(entry);
  }
  closedir(dir);
}

}  // namespace

Tree Snapshot(const fs::path& root) {
  Tree tree;
  Walk(root, "", tree);
  return tree;
}

std::string Diff(const Tree& want, const Tree& got, bool withTimes) {
  std::ostringstream out;
  int shown = 0;
  auto note = [&](const std::string& text) {
    // shown goes on counting past the limit: 23 differences print 20 lines and then "... 3 more".
    if (shown++ < 20) out << text << "\n";
  };
  for (const auto& [path, e] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      note("missing: " + path);
    } else if (it->second.dir != e.dir || it->second.bytes != e.bytes) {
      note("different: " + path + " (" + std::to_string(e.bytes.size()) + " vs " +
           std::to_string(it->second.bytes.size()) + " bytes)");
    } else if (withTimes && !e.dir && it->second.mtime != e.mtime) {
      note("mtime: " + path + " " + std::to_string(e.mtime) + " vs " +
           std::to_string(it->second.mtime));
    }
  }
  for (const auto& [path, e] : got)
    if (!want.count(path)) note("extra: " + path);
  if (shown > 20) out << "... " << shown - 20 << " more\n";
  return out.str();
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void SetMtime(const fs::path& path, int64_t seconds) {
  // Both access and modification time are set, with zero nanoseconds, so the whole seconds kept in
  // a snapshot lose nothing.
  timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void MakeTestTree(const fs::path& root, int files, unsigned seed) {
  const fs::path dirs[] = {root,
                           root / "docs",
                           root / "docs" / "Übersicht",
                           root / "docs" / "Übersicht" / "深い",
                           root / ".hidden",
                           root / "media" / "pics" / "raw"};
  for (const fs::path& d : dirs) fs::create_directories(d);
  fs::create_directories(root / "docs" / "empty");
  std::mt19937 gen(seed);
  const char* stems[] = {"note", ".dot", "Grüße", "日本語", "data", "report v2", "x"};
  const int64_t base = 1500000000;
  for (int i = 0; i < files; ++i) {
    // Folders cycle by 6 and stems by 7, so the pairings repeat only after 42 files. File 8
    // becomes docs/Übersicht/.dot-8.bin; the number keeps names unique.
    const fs::path& dir = dirs[size_t(i) % std::size(dirs)];
    const std::string name =
        std::string(stems[size_t(i) % std::size(stems)]) + "-" + std::to_string(i) + ".bin";
    // Mostly small, some empty, some of several packets.
    size_t size = gen() % 3000;
    // The large size is chosen last and wins when both rules match: file 0 is large, and the first
    // empty one is file 17.
    if (i % 17 == 0) size = 0;
    if (i % 23 == 0) size = 20000 + gen() % 50000;
    WriteFile(dir / name, RandomBytes(size, seed * 1000 + unsigned(i)));
    // Steps of 3607 seconds give each file its own time: file 2 gets 1500007214.
    SetMtime(dir / name, base + int64_t(i) * 3607);
  }
}

// ---- obexftp ----

bool ObexftpRun::Done(const std::string& name) const {
  const size_t at = output.find("Sending \"" + name + "\"...");
  if (at == std::string::npos) return false;
  const size_t eol = output.find('\n', at);
  return output.substr(at, eol - at).find("done") != std::string::npos;
}

int ObexftpRun::CountDone() const {
  int n = 0;
  std::istringstream in(output);
  // Folder steps print such lines too, so three files pushed through two new folders count as 5.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Sending \"", 0) == 0 && line.find("done") != std::string::npos) ++n;
  return n;
}

ObexftpRun Obexftp(int port, const std::vector<std::string>& ops, const fs::path& cwd,
                   std::chrono::milliseconds limit) {
  std::vector<std::string> args = {Which("obexftp"), "-n", "127.0.0.1:" + std::to_string(port),
                                   "-U", "none"};
  args.insert(args.end(), ops.begin(), ops.end());
  SpawnOptions so;
  so.cwd = cwd.string();
  Child child(args, so);
  ObexftpRun run;
  run.output = child.ReadAll(limit);
  // No exit status within five seconds is reported as -1.
  run.exit = child.Wait(5s).value_or(-1);
  return run;
}

// ---- openobex-apps servers ----

ObexServer::ObexServer(const std::string& program, const fs::path& dir, int port) : port_(port) {
  SpawnOptions so;
  so.cwd = dir.string();
  // A file, not a pipe: the servers talk a lot and would block on a full pipe.
  log_ = dir.parent_path() / (program + ".log");
  // The log sits beside dir, not in it, so it never appears in a snapshot of what the server
  // stored.
  so.output = log_.string();
  so.stdinPipe = program == "obex_test";
  so.env = {"LD_PRELOAD=" + BinDir() + "/portshim.so",
            "LUMISEND_SHIM_PORT=" + std::to_string(port)};
  std::vector<std::string> args = {"/usr/bin/" + program};
  if (so.stdinPipe) args.push_back("-i");
  child_ = Child(args, so);
  // A failed write leaves ready_ false, and the log can still be read for the failure message.
  if (so.stdinPipe && !child_.Write("s\n")) return;
  ready_ = WaitUntil([&] { return Listening(port); }, 5s);
}

}  // namespace lumi::interop
