#pragma once
// Section keys::kDriver ("lxdrv") of the settings file: the link driver's settings, read by
// the driver and, where one concerns the engines, by the program too. Every
// key can be given in the environment as LXDRV_<KEY> (the key in upper case),
// which wins over the file.
#include <string>
#include <string_view>

#include "platform/ProfileFile.h"

namespace lumi {

// The key's value without blanks around it; empty when neither the
// environment nor the file gives one.
std::string LinkSetting(const ProfileFile& file, std::string_view key);

}  // namespace lumi
