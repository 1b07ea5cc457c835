// lumisend-remote as scripts use it, against real Lumisend processes on the
// local medium: what it prints, the status it ends with, and how a wait ends
// when the Lumisend it waits for does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "RemoteFixture.h"

using namespace lumi;
using lumi::test::Field;
using lumi::test::ToolRun;
using lumi::test::WaitUntil;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One JSON object on one line, and nothing else.
bool OneRecord(const std::string& out) {
  return out.size() > 2 && out.front() == '{' && out.substr(out.size() - 2) == "}\n" &&
         out.find('\n') == out.size() - 1;
}

class ScriptUse : public test::RemoteE2e {};

// Requests that only change something print nothing: the exit status says
// how they went. A wait prints the record alone, which a JSON reader takes.
TEST_F(ScriptUse, StandardOutputHoldsOnlyTheResult) {
  StartBeta();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"attach"}, {"set-options", "0x1"}, {"cancel-send"}, {"cancel-receive"}}) {
    ToolRun run = alpha->Tool(args);
    EXPECT_EQ(run.exit, 0) << args[0] << ": " << run.err;
    EXPECT_EQ(run.out, "") << args[0];
  }
  EXPECT_EQ(alpha->Tool({"get-options"}).out, "0x1\n");
  ToolRun send = alpha->Tool({"send", file, "--wait", "--timeout", "60"});
  EXPECT_EQ(send.exit, 0) << send.err;
  EXPECT_TRUE(OneRecord(send.out)) << send.out;
  EXPECT_EQ(Field(send.out, "state"), "5");
  EXPECT_EQ(Field(send.out, "errorCode"), "0");
  ToolRun detach = alpha->Tool({"detach"});
  EXPECT_EQ(detach.exit, 0);
  EXPECT_EQ(detach.out, "");
}

// A session that reached its end with an error code on the way did not
// deliver what was asked: a file that could not be opened, and a file the
// peer refused to replace (its question answered Cancel).
TEST_F(ScriptUse, AnItemThatFailedFailsTheWait) {
  StartBeta();
  ASSERT_EQ(alpha->Tool({"attach"}).exit, 0);
  struct Case {
    std::string path;
    const char* errorCode;
  };
  const Case cases[] = {{root + "/missing.txt", "7"}, {file, "14"}};
  ASSERT_EQ(alpha->Tool({"send", file, "--wait", "--timeout", "60"}).exit, 0);
  ASSERT_TRUE(fs::exists(beta->Inbox() / "report.txt"));
  for (const Case& c : cases) {
    ToolRun send = alpha->Tool({"send", c.path, "--wait", "--timeout", "60"});
    EXPECT_EQ(send.exit, 5) << c.path << ": " << send.out << send.err;
    EXPECT_TRUE(OneRecord(send.out)) << send.out;
    EXPECT_EQ(Field(send.out, "errorCode"), c.errorCode) << send.out;
  }
}

// The Lumisend the tool controls is where the list is seen from: Send To
// never offers it, nor does the tool.
TEST_F(ScriptUse, PeersLeaveOutTheControlledLumisend) {
  StartBeta();
  ToolRun peers = alpha->Tool({"peers"});
  ASSERT_EQ(peers.exit, 0) << peers.err;
  EXPECT_NE(peers.out.find("\"name\":\"beta\""), std::string::npos) << peers.out;
  EXPECT_EQ(peers.out.find("\"name\":\"alpha\""), std::string::npos) << peers.out;
  ToolRun fromBeta = beta->Tool({"peers"});
  EXPECT_NE(fromBeta.out.find("\"name\":\"alpha\""), std::string::npos) << fromBeta.out;
  EXPECT_EQ(fromBeta.out.find("\"name\":\"beta\""), std::string::npos) << fromBeta.out;
}

// A wait whose Lumisend ends is told so at once, instead of waiting out its
// time-out and blaming the attach.
TEST_F(ScriptUse, AWaitEndsWithTheLumisendItWaitsFor) {
  struct Case {
    std::vector<std::string> args;
    bool searching;  // the send is under way (and Lumisend busy) first
  };
  const Case cases[] = {{{"wait-receive"}, false}, {{"send", file, "--wait"}, true}};
  for (const Case& c : cases) {
    if (!alpha->Running()) {
      ASSERT_TRUE(Start(*alpha)) << alpha->Log();
      objects.UseNamesIn(alpha->SocketDir().string());
    }
    ASSERT_EQ(alpha->Tool({"attach"}).exit, 0);
    // The attach's connection is gone, so the next one is the waiting tool's.
    EXPECT_TRUE(WaitUntil([&] { return alpha->WindowConnections() == 0; }, 30s));
    ToolRun wait;
    std::thread waiter([&] { wait = alpha->Tool(c.args); });
    // The tool is connected (and, sending, its file queued: a second attach
    // is refused as busy only once the session is open).
    EXPECT_TRUE(WaitUntil([&] { return alpha->WindowConnections() > 0; }, 30s));
    if (c.searching) {
      EXPECT_TRUE(WaitUntil([&] { return alpha->Send(WM_REMOTE_ATTACH, 1, 1) == 4; }, 30s));
    }
    alpha->Kill(SIGKILL);
    waiter.join();
    EXPECT_EQ(wait.exit, 3) << c.args[0] << ": " << wait.err;
    EXPECT_NE(wait.err.find("Lumisend (process "), std::string::npos) << wait.err;
    EXPECT_NE(wait.err.find("ended before the transfer did"), std::string::npos) << wait.err;
    EXPECT_EQ(wait.out, "");
  }
}

}  // namespace
