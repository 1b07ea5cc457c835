#pragma once
// Section "ReadyList" of the settings file, as the ReadySend list stores it.
#include "platform/ProfileFile.h"
#include "platform/SettingsKeys.h"
#include "uicore/ReadySendList.h"

namespace lumi {

class ReadySendStore : public IReadyListStore {
 public:
  static constexpr const char* kSection = keys::kReadyList;
  explicit ReadySendStore(ProfileFile& profile) : profile_(profile) {}
  std::string Read(const std::string& key) override;
  void Write(const std::string& key, const std::string& value) override;
  void Remove(const std::string& key) override;
  std::vector<std::string> Keys() override;

 private:
  ProfileFile& profile_;
};

}  // namespace lumi
