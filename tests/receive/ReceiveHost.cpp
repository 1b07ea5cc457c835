// A small host for end-to-end tests: loads the link driver with the real
// loader, opens the receiving side and steps the receiving engine until it is
// told to stop (SIGTERM) or its time runs out. Boxes go to standard error;
// questions are answered yes.
//
//   receive_host INBOX SECONDS      (HOME, LXDRV_* and LUMISEND_DRIVER from the environment)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/EngineContext.h"
#include "link/LinkDriver.h"
#include "receive/ObexServer.h"

namespace {

volatile sig_atomic_t g_stop = 0;

class HostDisplay : public lumi::IUserDisplay {
 public:
  int ShowBox(const lumi::BoxRequest& box) override {
    fprintf(stderr, "box: %s\n", box.text.c_str());
    return box.buttons == lumi::BoxButtons::YesNo ? lumi::IDYES : lumi::IDOK;
  }
  void Beep() override {}
  void CreateProgress(lumi::ProgressSide) override {}
  void DestroyProgress(lumi::ProgressSide) override {}
  void SetProgressText(lumi::ProgressSide, int, const std::string& text, bool) override {
    fprintf(stderr, "progress: %s\n", text.c_str());
  }
  void ShowProgressIcon(lumi::ProgressSide, int, bool) override {}
  void RepaintProgressBar(lumi::ProgressSide, int) override {}
  int ConfirmReplace(const lumi::ReplaceQuestion&) override { return lumi::IDYES; }
  int ConfirmReceive(const std::string&) override { return lumi::IDOK; }
  std::optional<std::string> AskNewName(const std::string&) override { return std::nullopt; }
  std::string FormatLocalDateTime(const lumi::LocalTime&) override { return "then"; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INBOX SECONDS\n", argv[0]);
    return 2;
  }
  signal(SIGTERM, [](int) { g_stop = 1; });
  signal(SIGPIPE, SIG_IGN);

  HostDisplay display;
  lumi::RemoteState remote;
  lumi::CTransferUi ui(display, remote);
  lumi::AppSettings settings;
  settings.InboxDir = argv[1];
  settings.InboxPrefix = settings.InboxDir + "/";
  const char* home = getenv("HOME");
  settings.InstallPath = std::string(home ? home : "/nonexistent") + "/share";
  settings.SessionListPath = settings.InstallPath + "/session.lst";
  lumi::Preferences prefs;

  lumi::LinkDriver driver(display);
  if (!driver.LoadLinkDriver()) return 3;
  lumi::EngineContext ctx{&driver, ui, remote, settings, prefs};
  lumi::CObexServer server(ctx);
  if (server.Open() != 0) return 4;
  printf("listening\n");
  fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[2]));
  while (!g_stop && std::chrono::steady_clock::now() < end) {
    server.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  server.Shutdown();
  driver.UnloadLinkDriver();
  return 0;
}
