#include "app/CommandLine.h"

#include <glob.h>
#include <unistd.h>

#include <filesystem>

namespace lumi {

const std::array<int, 54> kMessageTestOrder = {
    3073, 3037, 3038, 3039, 3040, 3041, 3042, 3043, 3044, 3045, 3046, 3047, 3048, 3049,
    3050, 3051, 3052, 3053, 3054, 3057, 3058, 3059, 3060, 3061, 3062, 3063, 3064, 3065,
    3066, 3067, 3034, 3035, 3032, 3033, 3022, 3023, 3005, 3004, 3006, 3013, 3014, 3015,
    3008, 3009, 3010, 3019, 3021, 3024, 3020, 3007, 3000, 3001, 3002, 3003};

SwitchKind CheckSwitch(const std::vector<std::string>& args) {
  if (args.empty() || args.front().size() < 1 || args.front()[0] != '-') return SwitchKind::None;
  const std::string& w = args.front();
  if (w.size() >= 2 && (w[1] == 't' || w[1] == 'T')) return SwitchKind::MessageTest;
  return SwitchKind::BadSwitch;
}

std::string CurrentDirectory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string("/") : p.string();
}

namespace {

std::string Absolute(const std::string& word, const std::string& cwd) {
  std::filesystem::path p = word;
  if (!p.is_absolute()) p = std::filesystem::path(cwd) / p;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string ResolveWord(const std::string& word, const std::string& cwd) {
  std::string abs = Absolute(word, cwd);
  if (word.find_first_of("*?[") == std::string::npos) return abs;
  // '*', '?' and '[' are ordinary characters in a file name: a word that
  // names an existing file (a link that leads nowhere included) is that
  // file, and only a word that names nothing is a pattern.
  std::error_code ec;
  if (std::filesystem::symlink_status(abs, ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return abs;
  glob_t g{};
  std::string result = abs;
  if (glob(abs.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) result = g.gl_pathv[0];
  globfree(&g);
  return result;
}

std::vector<std::string> ResolveWords(const std::vector<std::string>& words,
                                      const std::string& cwd) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& w : words)
    if (!w.empty()) out.push_back(ResolveWord(w, cwd));
  return out;
}

}  // namespace lumi
