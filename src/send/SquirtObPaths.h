#pragma once
// Path and listing rules of the sending side. '/' is the one separator.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumi {

// The text after the last '/' that is not the final character; the whole
// text when there is none.
std::string LastPathComponent(std::string_view path);

// One entry of a directory as it is sent.
struct SendEntry {
  std::string name;
  bool isDirectory = false;
  // The text the entry is ordered by: a subdirectory as "[name]".
  std::string ListedText() const { return isDirectory ? "[" + name + "]" : name; }
};

// Listed texts compared with ASCII letters folded to lower case, then byte by
// byte, so the order is the same on every file system and locale.
bool ListingLess(std::string_view a, std::string_view b);

// Every entry of dir that is sent with it, in listing order: all files (dot
// files included) and every subdirectory whose name does not begin with '.'.
// A link to a directory is left out, because a link to a parent would be
// walked forever. nullopt when dir cannot be read.
std::optional<std::vector<SendEntry>> ListForSend(const std::string& dir);

}  // namespace lumi
