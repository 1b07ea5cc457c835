#pragma once
// The program's arguments: the message-test switch and the files to send.
#include <array>
#include <string>
#include <vector>

namespace lumi {

enum class SwitchKind { None, MessageTest, BadSwitch, Help, Version };

// Only the first word is examined, and only '-' starts a switch ('/' starts an
// absolute path): "-t"/"-T" runs the message test, "--help" and "--version"
// (exactly) ask for the usage and the version, any other switch is bad.
SwitchKind CheckSwitch(const std::vector<std::string>& args);

constexpr const char* kBadSwitchText = "Bad Parameter. Use -t to test messages";

// What "--help" and "--version" print, before anything is started.
std::string UsageText();
std::string VersionText();

// The message test: every id once, in this order.
extern const std::array<int, 54> kMessageTestOrder;

// A word as a full path: absolute against cwd; a word that names an existing
// file is that file, whatever characters it holds; otherwise a word with
// wildcard characters stands for its first match; a word that names nothing
// is kept as its absolute path, so sending it reports the missing file.
std::string ResolveWord(const std::string& word, const std::string& cwd);
std::vector<std::string> ResolveWords(const std::vector<std::string>& words,
                                      const std::string& cwd);

std::string CurrentDirectory();

}  // namespace lumi
