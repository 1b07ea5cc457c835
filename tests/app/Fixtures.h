#pragma once
// Shared pieces of the application tests: a private profile (HOME and the
// XDG directories under a temporary directory), engines that record what the
// commands queue, and small helpers to read the settings file.
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "app/EngineHost.h"
#include "uicore/ReadySendList.h"

namespace lumi::test {

class Profile {
 public:
  Profile();  // sets HOME, XDG_* and LUMISEND_AUTOANSWER for this process
  std::string Home() const { return dir_.path().toStdString() + "/home"; }
  std::string Root() const { return dir_.path().toStdString(); }
  std::string Ini() const;
  std::string AutoAnswerLog() const;  // what the display recorded
  void WriteIni(const std::string& text) const;
  std::string ReadIni() const;
  // The value of key in section "main", or "<missing>".
  std::string Main(const std::string& key) const;

 private:
  QTemporaryDir dir_;
};

class FakeEngines : public IEngineHost {
 public:
  int OpenServer() override { return openServerResult; }
  int OpenClient() override { return 0; }
  void StepClient(bool) override { log.push_back("step client"); }
  void StepServer() override { log.push_back("step server"); }
  void CancelSend() override { log.push_back("cancel send"); }
  void CancelReceive() override { log.push_back("cancel receive"); }
  void Start() override { ++starts; }
  void Shutdown() override { ++shutdowns; }
  bool QueueFile(const std::string& path) override {
    queued.push_back(path);
    return true;
  }
  bool QueueEntry(const ReadySendEntry& e) override {
    queued.push_back("entry:" + e.path);
    return true;
  }
  bool QueueExplore() override {
    queued.push_back("explore");
    return true;
  }
  SendQueue* Queue() override { return nullptr; }

  int openServerResult = 0;
  int starts = 0;
  int shutdowns = 0;
  std::vector<std::string> queued;
  std::vector<std::string> log;
};

}  // namespace lumi::test
