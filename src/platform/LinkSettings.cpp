/*
 * Looks one key up in the environment, then in the settings file, and trims spaces and tabs from
 * the result.
 */
#include "platform/LinkSettings.h"

#include <cctype>
#include <cstdlib>

#include "platform/SettingsKeys.h"

namespace lumi {

namespace {

std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string LinkSetting(const ProfileFile& file, std::string_view key) {
  std::string env = "LXDRV_";
  // The cast matters because toupper is undefined for negative char values.
  for (char c : key) env += char(std::toupper(static_cast<unsigned char>(c)));
  // A variable set to blanks still wins: the result is empty and the file is not asked.
  if (const char* v = std::getenv(env.c_str())) return Trim(v);
  return Trim(file.GetString(keys::kDriver, key, ""));
}

}  // namespace lumi
