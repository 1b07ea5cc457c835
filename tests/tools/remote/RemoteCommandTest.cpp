/*
 * Runs the command-line controller inside the test process: RunRemoteCommand takes its arguments
 * as a vector and writes to two string streams, so exit status, result and message are compared
 * without starting a program. One table of failing commands feeds two parameterised tests, the
 * first for status and message, the second for an empty result. Paths under /nonexistent give a
 * socket nobody listens on, while a listening socket that is never accepted from gives one that
 * stays silent. The JSON helpers are tested directly.
 */
#include "tools/remote/RemoteCommand.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ControllerObjects.h"
#include "control/WindowSocket.h"
#include "tools/remote/StatusJson.h"

using namespace lumi;

namespace {

TEST(StatusJson, AllFieldsWithTextsEscaped) {
  StatusBlock b;
  b.setItemText("dir/\"q\"\\\n\xc3\xa9\xff.txt");
  b.setPeerName("peer");
  b.setState(RS_ERROR);
  b.setErrorCode(RC_NO_PEER);
  // Above 2147483647, so a size printed as a signed 32-bit number would come out negative and fail
  // the comparison.
  b.setItemSize(4000000000u);
  b.setItemBytes(7);
  // The whole text is compared, so field order, the absence of spaces and the numbers behind
  // RS_ERROR (1) and RC_NO_PEER (2) are pinned as well.
  EXPECT_EQ(StatusJson(b),
            "{\"itemText\":\"dir/\\\"q\\\"\\\\\\u000a\xc3\xa9\\u00ff.txt\",\"peerName\":\"peer\","
            "\"state\":1,\"errorCode\":2,\"itemSize\":4000000000,\"itemBytes\":7}");
}

TEST(StatusJson, BrokenSequencesBecomeCodePoints) {
  // Truncated, overlong and surrogate sequences.
  EXPECT_EQ(JsonString("\xe2\x82"), "\"\\u00e2\\u0082\"");
  // An overlong form of '/' (0x2f): decoding it leniently would give a plain slash, so each byte
  // is written as its own code point instead.
  EXPECT_EQ(JsonString("\xc0\xaf"), "\"\\u00c0\\u00af\"");
  // Would decode to U+D800, a surrogate, which UTF-8 does not allow.
  EXPECT_EQ(JsonString("\xed\xa0\x80"), "\"\\u00ed\\u00a0\\u0080\"");
  // The counterpart: a valid four-byte sequence, U+1F600, must stay unescaped.
  EXPECT_EQ(JsonString("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");
}

// One failing command line. The arguments follow a --socket pair that both tests put in front, so
// a row may begin with a global option such as --no-create as well as with a command.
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

// The usage rows must be refused although the socket is unreachable too, so arguments have to be
// checked before connecting. Two rows sit just past a limit: 0x100000000 is 2^32, one more than 32
// bits hold, and the inbox path is a slash plus 259 letters, 260 characters against 259 allowed.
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
        CommandCase{{"send", "f", "--timeout", "-1"}, EXIT_USAGE, "--timeout"},
        CommandCase{{"--answer-timeout", "soon", "query"}, EXIT_USAGE, "--answer-timeout"},
        CommandCase{{"attach", "--client-event", "--no-events"}, EXIT_USAGE, "unknown argument"},
        CommandCase{{"peers", "--settings", "/nonexistent/typo.ini"},
                    EXIT_USAGE,
                    "no settings file /nonexistent/typo.ini"},
        // Before Lumisend ever ran, every command that needs it says so alike.
        CommandCase{{"query"}, EXIT_UNREACHABLE, "Lumisend is not running"},
        CommandCase{{"close"}, EXIT_UNREACHABLE, "Lumisend is not running"},
        CommandCase{{"detach"}, EXIT_UNREACHABLE, "Lumisend is not running"},
        CommandCase{{"attach"}, EXIT_UNREACHABLE, "Lumisend is not running"},
        CommandCase{{"status", "client"}, EXIT_UNREACHABLE, "Lumisend is not running"},
        CommandCase{{"send", "/etc/hostname"}, EXIT_UNREACHABLE, "Lumisend is not running"},
        CommandCase{{"wait-receive"}, EXIT_UNREACHABLE, "Lumisend is not running"},
        CommandCase{{"--no-create", "get-options"}, EXIT_UNREACHABLE, "Lumisend is not running"}));

// Standard output holds a command's result and nothing else: a failure
// prints nothing there, whatever it says on standard error.
TEST_P(RemoteCommandTest, PrintsNoResultWhenItFails) {
  test::ControllerObjects objects;
  std::ostringstream out, err;
  std::vector<std::string> args = {"--socket", "/nonexistent/lumisend/Lumisend"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  // The status is ignored here because EndsWithAClearMessage checks it for the same rows.
  RunRemoteCommand(args, out, err);
  EXPECT_EQ(out.str(), "");
}

// --help tells what the numbers a script reads mean: each option bit, each
// state and each error code a record can hold.
TEST(RemoteCommand, HelpExplainsEveryNumber) {
  std::ostringstream out, err;
  ASSERT_EQ(RunRemoteCommand({"--help"}, out, err), EXIT_DONE);
  const std::string help = out.str();
  for (const char* bit : {"0x1  keep Lumisend on top", "0x2  prompt before accepting",
                          "0x4  prompt before replacing"})
    EXPECT_NE(help.find(bit), std::string::npos) << bit;
  // Cuts out the help text from a title line up to the next heading, so a number listed under
  // state cannot satisfy the check for errorCode. If either heading is missing the result is
  // empty, and the searches below then fail.
  auto section = [&](const std::string& title, const std::string& next) {
    const size_t from = help.find("\n" + title + ":\n");
    const size_t to = help.find(next, from);
    return from == std::string::npos || to == std::string::npos ? std::string()
                                                                : help.substr(from, to - from);
  };
  const std::string states = section("state", "errorCode:");
  const std::string codes = section("errorCode", "exit status");
  // The newline and spaces around the number make the match exact: looking for 1 does not find a
  // line for 10.
  for (uint32_t s = RS_NONE; s <= RS_DONE; ++s)
    EXPECT_NE(states.find("\n  " + std::to_string(s) + "  "), std::string::npos) << "state " << s;
  for (uint32_t c = 0; c <= RC_OTHER; ++c)
    EXPECT_NE(codes.find("\n  " + std::to_string(c) + "  "), std::string::npos) << "code " << c;
  EXPECT_NE(help.find("5 the transfer failed"), std::string::npos);
}

// The socket's place by XDG_RUNTIME_DIR, the same rule Lumisend listens by:
// only an absolute directory counts. Without --socket the controller looks
// there (its message names the path it tried).
TEST(RemoteCommand, TheDefaultSocketFollowsTheRuntimeDirectoryRule) {
  test::ControllerObjects objects;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Built from the effective user id, so the expected path fits whichever user runs the suite.
  const std::string fallback = "/tmp/lumisend-" + std::to_string(geteuid()) + "/Lumisend";
  struct Case {
    const char* value;  // nullptr: unset
    std::string path;
  };
  // Unset, empty and relative values all lead to the fallback; only the absolute one is used, with
  // /lumisend/Lumisend appended.
  const Case cases[] = {
      {nullptr, fallback},
      {"", fallback},
      {"run/user", fallback},
      {"/nonexistent/run", "/nonexistent/run/lumisend/Lumisend"},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv("XDG_RUNTIME_DIR", c.value, 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(WindowSocketPath(), c.path) << (c.value ? c.value : "(unset)");
  }
  // Tried only where no Lumisend can be listening.
  setenv("XDG_RUNTIME_DIR", "/nonexistent/run", 1);
  // No --socket is passed, so the path in the message can only come from the environment set
  // above.
  std::ostringstream out, err;
  EXPECT_EQ(RunRemoteCommand({"query"}, out, err), EXIT_UNREACHABLE);
  EXPECT_NE(err.str().find("not running (/nonexistent/run/lumisend/Lumisend:"), std::string::npos)
      << err.str();
  if (saved)
    setenv("XDG_RUNTIME_DIR", saved, 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

// A Lumisend that takes the connection and never answers: the request ends
// with a message instead of waiting for ever.
TEST(RemoteCommand, AnAnswerThatNeverComesTimesOut) {
  test::ControllerObjects objects;
  char dir[] = "/tmp/lumisend-remote-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/Lumisend";
  // Listening is enough for a client to connect, as the kernel completes the connection into the
  // backlog without an accept(). Nothing here ever accepts or reads, so the answer time-out is
  // what must end the request.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  // Both commands use the same listener; their unaccepted connections fit in its backlog of 4.
  for (const char* command : {"query", "detach"}) {
    std::ostringstream out, err;
    EXPECT_EQ(RunRemoteCommand({"--socket", path, "--answer-timeout", "0.2", command}, out, err),
              EXIT_UNREACHABLE);
    EXPECT_NE(err.str().find("no answer from Lumisend within 0.2 s"), std::string::npos)
        << err.str();
  }
  close(fd);
  // Closing a Unix socket leaves its file behind, and rmdir() removes only an empty directory, so
  // the file has to go first.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
