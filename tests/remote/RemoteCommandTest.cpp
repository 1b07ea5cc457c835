/*
 * Checks how a status block is written as JSON and how remote commands that cannot succeed end.
 * The command cases share one parameterised test, which gives every run a socket path that does
 * not exist. A case expecting EXIT_USAGE therefore shows that bad arguments are reported as such
 * even with nothing to connect to.
 */
#include "tools/remote/RemoteCommand.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ControllerObjects.h"
#include "tools/remote/StatusJson.h"

using namespace lumi;

namespace {

TEST(StatusJson, AllFieldsWithTextsEscaped) {
  StatusBlock b;
  b.setItemText("dir/\"q\"\\\n\xc3\xa9\xff.txt");
  b.setPeerName("peer");
  b.setState(RS_ERROR);
  b.setErrorCode(RC_NO_PEER);
  // Above 2147483647, so a signed 32-bit conversion on the way would print a negative size.
  b.setItemSize(4000000000u);
  b.setItemBytes(7);
  EXPECT_EQ(StatusJson(b),
            "{\"itemText\":\"dir/\\\"q\\\"\\\\\\u000a\xc3\xa9\\u00ff.txt\",\"peerName\":\"peer\","
            "\"state\":1,\"errorCode\":2,\"itemSize\":4000000000,\"itemBytes\":7}");
}

TEST(StatusJson, BrokenSequencesBecomeCodePoints) {
  // Truncated, overlong and surrogate sequences.
  EXPECT_EQ(JsonString("\xe2\x82"), "\"\\u00e2\\u0082\"");
  // Each byte of a broken sequence is escaped by itself, so two bad bytes give two escapes.
  EXPECT_EQ(JsonString("\xc0\xaf"), "\"\\u00c0\\u00af\"");
  EXPECT_EQ(JsonString("\xed\xa0\x80"), "\"\\u00ed\\u00a0\\u0080\"");
  EXPECT_EQ(JsonString("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");
}

struct CommandCase {
  std::vector<std::string> args;
  int exit;
  const char* message;  // part of what goes to stderr
};

class RemoteCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RemoteCommandTest, EndsWithAClearMessage) {
  test::ControllerObjects objects;
  std::ostringstream out, err;
  std::vector<std::string> args = {"--socket", "/nonexistent/lumisend/Lumisend"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(RunRemoteCommand(args, out, err), GetParam().exit);
  EXPECT_NE(err.str().find(GetParam().message), std::string::npos) << err.str();
}

// The limits are tested one past the end: 0x100000000 is 2^32, and the slash plus 259 letters
// makes 260 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteCommandTest,
    ::testing::Values(
        CommandCase{{}, EXIT_USAGE, "no command"},
        CommandCase{{"bogus"}, EXIT_USAGE, "unknown command bogus"},
        CommandCase{{"attach", "--both"}, EXIT_USAGE, "unknown argument"},
        CommandCase{{"set-options", "8x"}, EXIT_USAGE, "not a 32-bit number"},
        CommandCase{{"set-options", "0x100000000"}, EXIT_USAGE, "32-bit"},
        CommandCase{{"set-inbox", "/" + std::string(259, 'a')}, EXIT_USAGE, "longer than 259"},
        CommandCase{{"status", "both"}, EXIT_USAGE, "client or server"},
        CommandCase{{"send"}, EXIT_USAGE, "at least one file"},
        CommandCase{{"wait-receive", "--timeout"}, EXIT_USAGE, "--timeout"},
        CommandCase{{"query"}, EXIT_UNREACHABLE, "not running"},
        CommandCase{{"--no-create", "get-options"}, EXIT_UNREACHABLE, "cannot open"}));

}  // namespace
