#pragma once
// Real Lumisend processes on the local medium in a room of the test's own,
// driven by lumisend-remote: alpha started by every test, beta when a test
// needs a peer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "ControllerObjects.h"
#include "EndToEnd.h"
#include "Profile.h"
#include "control/WindowMessages.h"

namespace lumi::test {

// The value of a field of a one-level JSON object, as it stands.
inline std::string Field(const std::string& json, const std::string& name) {
  size_t at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  size_t end = json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

class RemoteE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumi-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    room = root + "/room";
    std::filesystem::create_directory(room);
    chmod(room.c_str(), 0700);
    alpha = std::make_unique<Profile>(root, "alpha");
    ASSERT_TRUE(Start(*alpha)) << alpha->Log();
    objects.UseNamesIn(alpha->SocketDir().string());
    file = root + "/report.txt";
    std::ofstream(file) << "a report";
  }
  void TearDown() override {
    if (HasFailure() && alpha) std::cerr << "alpha log:\n" << alpha->Log();
    if (HasFailure() && beta) std::cerr << "beta log:\n" << beta->Log();
    alpha.reset();
    beta.reset();
    std::filesystem::remove_all(root);
  }

  // On the local medium in the shared room, with the settings Lumisend makes
  // itself (PromptOnReplace=1 among them).
  bool Start(Profile& p) {
    Profile::Options options;
    options.transport = "local";
    options.room = room;
    options.writeSettings = false;
    return p.Start(options);
  }
  void StartBeta() {
    beta = std::make_unique<Profile>(root, "beta");
    ASSERT_TRUE(Start(*beta)) << beta->Log();
  }
  // A sending session is open (progress shown, or its remote counterpart):
  // detach is the one request that answers busy without changing anything
  // while no controller is attached.
  bool WaitBusy(Profile& p) {
    using namespace std::chrono_literals;
    return WaitUntil([&] { return p.Send(WM_REMOTE_DETACH) == 4; }, 10s);
  }
  bool WaitIdle(Profile& p) {
    using namespace std::chrono_literals;
    return WaitUntil([&] { return p.Send(WM_REMOTE_DETACH) == 0; }, 30s);
  }

  ControllerObjects objects;  // alpha's objects, removed before and after
  std::string root, room, file;
  std::unique_ptr<Profile> alpha, beta;
};

}  // namespace lumi::test
