/*
 * Sorts the first argument into a switch or a plain word, holds the texts the switches print, and
 * turns words into absolute paths. ResolveWords passes each non-empty word to ResolveWord, which
 * builds the path with Absolute and consults the file system only when the word holds a wildcard
 * character. ResolveWords does not look for switches: a word such as "-t" handed to it comes back
 * as a path. No state is kept between calls, and the directory that relative words start from is a
 * parameter.
 */
#include "app/CommandLine.h"

#include <glob.h>
#include <unistd.h>

#include <filesystem>

#include "uicore/MessageTexts.h"

namespace lumi {

// The size is written here and in the header, and both must change together. Too many entries fail
// to compile, but too few compile and leave ids of 0 at the end.
const std::array<int, 54> kMessageTestOrder = {MSG_DRIVER_NOT_LOADED,
                                               MSG_NO_MEMORY,
                                               MSG_CANNOT_CONNECT,
                                               MSG_TERMINATED_BY_PEER,
                                               MSG_TERMINATED,
                                               MSG_REFUSED,
                                               MSG_READ_ERROR,
                                               MSG_LAST_ITEM_FAILED,
                                               MSG_NO_REGISTRY_ENTRY,
                                               MSG_CANNOT_START_MONITOR,
                                               MSG_READYSEND_FULL,
                                               MSG_CANNOT_INIT_ADAPTER,
                                               MSG_PORT_IN_USE,
                                               MSG_REINSTALL,
                                               MSG_INBOX_UNUSABLE,
                                               MSG_INVALID_PATH,
                                               MSG_UNRECOGNIZED_OPERATION,
                                               MSG_SESSION_LIST_FAILED,
                                               MSG_FILE_SELECTION_ERROR,
                                               MSG_CANNOT_CREATE_ITEM,
                                               MSG_PROTOCOL_FAILURE,
                                               MSG_CANNOT_WRITE_ITEM,
                                               MSG_ITEM_TOO_LARGE,
                                               MSG_CANNOT_CLOSE_ITEM,
                                               MSG_CANNOT_COMPLETE,
                                               MSG_DISCOVERY_FAILED,
                                               MSG_BAD_HANDLE,
                                               MSG_CANNOT_SEND,
                                               MSG_DRIVERS_NOT_RUNNING,
                                               MSG_CANNOT_OPEN_ITEM,
                                               MSG_REPLACE_QUESTION,
                                               MSG_CANNOT_CREATE,
                                               MSG_ALL_FILES_FILTER,
                                               MSG_NEW_NAME_TITLE,
                                               MSG_SENDING_TO,
                                               MSG_RECEIVING_FROM,
                                               MSG_BOX_TITLE,
                                               MSG_APP_TITLE,
                                               MSG_SEND_FILES_TITLE,
                                               MSG_VIEW_RECEIVED,
                                               MSG_SEND_FILES,
                                               MSG_READYSEND,
                                               MSG_ADD_READYSEND_TITLE,
                                               MSG_CONFIRM_DELETE_TITLE,
                                               MSG_CONFIRM_DELETE,
                                               MSG_SEARCHING,
                                               MSG_WAITING_FOR_PERMISSION,
                                               MSG_TRANSFER_COMPLETE,
                                               MSG_RECEIVING_CONNECTION,
                                               MSG_REPLACE_FILE_TITLE,
                                               MSG_WINDOW_X,
                                               MSG_WINDOW_Y,
                                               MSG_WINDOW_WIDTH,
                                               MSG_WINDOW_HEIGHT};

// Only the second character decides for the message test, so "-test" counts as "-t" does. A lone
// "-" is a bad switch, and so is "--Help", because the long switches must match exactly.
SwitchKind CheckSwitch(const std::vector<std::string>& args) {
  if (args.empty() || args.front().size() < 1 || args.front()[0] != '-') return SwitchKind::None;
  const std::string& w = args.front();
  if (w == "--help") return SwitchKind::Help;
  if (w == "--version") return SwitchKind::Version;
  if (w.size() >= 2 && (w[1] == 't' || w[1] == 'T')) return SwitchKind::MessageTest;
  return SwitchKind::BadSwitch;
}

// Nothing ties this text to CheckSwitch, so a switch added there has to be added here by hand.
std::string UsageText() {
  return "usage: lumisend [FILE...]\n"
         "Beams each FILE (a folder with everything in it) to a nearby peer, and receives\n"
         "what peers beam into the inbox; when Lumisend runs already, hands it the files.\n"
         "  -t         show every message text once\n"
         "  --help     show this and exit\n"
         "  --version  show the version and exit\n"
         "Settings: $XDG_CONFIG_HOME/lumisend/lumisend.ini (see lumisend(1)).\n";
}

std::string VersionText() {
  return std::string("Lumisend ") + LUMISEND_VERSION + "\n";
}

// The error_code overload reports failure without throwing. If the working directory has been
// removed, for instance, the result is "/", so callers still get an absolute path to resolve
// against.
std::string CurrentDirectory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string("/") : p.string();
}

namespace {

// An empty word gives cwd itself, since joining it adds only a slash, which is then stripped.
std::string Absolute(const std::string& word, const std::string& cwd) {
  std::filesystem::path p = word;
  if (!p.is_absolute()) p = std::filesystem::path(cwd) / p;
  // Normalizing works on the text alone: with cwd "/home/u", "../v/./a/" becomes "/home/v/a/", and
  // the loop below drops the last slash. A ".." after a symbolic link therefore removes the link's
  // name and does not follow its target. The loop's size test keeps the root "/" from becoming
  // empty.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string ResolveWord(const std::string& word, const std::string& cwd) {
  std::string abs = Absolute(word, cwd);
  // The word is tested and not the joined path, so a wildcard character in cwd alone does not send
  // a plain name to glob.
  if (word.find_first_of("*?[") == std::string::npos) return abs;
  // '*', '?' and '[' are ordinary characters in a file name: a word that
  // names an existing file (a link that leads nowhere included) is that
  // file, and only a word that names nothing is a pattern.
  std::error_code ec;
  // symlink_status looks at a link itself, which is why a dangling one counts as existing. A
  // status that fails for another reason, such as a directory that may not be searched, sets ec
  // and goes on to the pattern.
  if (std::filesystem::symlink_status(abs, ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return abs;
  // Zeroed so that globfree below has nothing to free when glob finds no match.
  glob_t g{};
  std::string result = abs;
  // Without GLOB_NOSORT the matches are sorted, so with a1.txt and a2.txt present "a*.txt" gives
  // a1.txt alone. With no match or an error, result stays the absolute path, wildcards included.
  if (glob(abs.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) result = g.gl_pathv[0];
  globfree(&g);
  return result;
}

std::vector<std::string> ResolveWords(const std::vector<std::string>& words,
                                      const std::string& cwd) {
  std::vector<std::string> out;
  out.reserve(words.size());
  // An empty word must be skipped, because it would resolve to cwd and so name the whole
  // directory. The result can thus be shorter than words, and indexes need not correspond.
  for (const std::string& w : words)
    if (!w.empty()) out.push_back(ResolveWord(w, cwd));
  return out;
}

}  // namespace lumi
