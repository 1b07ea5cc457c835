// The shared doubles do what engine tests rely on.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ByteCompare.h"
#include "RecordingDisplay.h"
#include "ScriptedDevice.h"

namespace lumi::test {
namespace {

// Reads one packet as the engines do: pieces at countBefore until the length is reached.
Bytes ReadPacket(ScriptedDevice& dev, IrRequestBlock& block) {
  block.setCountBefore(0);
  // The limit ends the loop when the device keeps answering with 0 bytes, so a broken script fails
  // the test instead of hanging it.
  for (int reads = 0; reads < 10; ++reads) {
    EXPECT_EQ(IrControl(&dev, IR_RECEIVE, block), 1);
    const uint32_t total = block.count() + block.countBefore();
    // Bytes 1 and 2 hold the packet length, high byte first, and can be trusted only once 3 bytes
    // are in. For A0 00 07 in pieces of 2, 3 and 2 the total goes 2, 5, 7, and the loop stops at
    // 7.
    if (total >= 3 && total >= uint32_t(block.packet()[1] << 8 | block.packet()[2]))
      return Bytes(block.packet(), block.packet() + total);
    block.setCountBefore(total);
  }
  ADD_FAILURE() << "packet never completed";
  return {};
}

// Checks only that the request was delivered. The answered status is left in the block for the
// caller, which is how the fault test below can send and then look for 259.
void Send(ScriptedDevice& dev, IrRequestBlock& block, const Bytes& packet) {
  std::copy(packet.begin(), packet.end(), block.packet());
  block.setCount(uint32_t(packet.size()));
  EXPECT_EQ(IrControl(&dev, IR_SEND, block), 1);
}

TEST(ScriptedDevice, PlaysAnExchangeInScriptOrder) {
  ScriptedDevice dev;
  dev.SetLink(64, 115200, ScriptedDevice::DevInfoWithName("Pal"));
  // Status 2 makes the device leave out the link values on the connect, so the data size, speed
  // and name checked below come from the connected poll.
  dev.QueueReply(IR_CONNECT, {.status = 2});
  dev.QueuePoll(IRF_CONNECTED);
  dev.Exchange(Hex("80 00 07 10 00 37 EB"), Hex("A0 00 07 10 00 FF FF"), {2, 3});
  // Queued after one expected send and one packet, so this reply needs both behind it before a
  // poll can get it.
  dev.QueuePoll(IRF_LINK_DOWN);
  IrRequestBlock block;

  ASSERT_EQ(IrControl(&dev, IR_CONNECT, block), 1);
  EXPECT_EQ(block.status(), 2u);
  ASSERT_EQ(IrControl(&dev, IR_POLL, block), 1);
  EXPECT_EQ(block.flags(), uint32_t(IRF_CONNECTED));
  EXPECT_EQ(block.dataSize(), 64u);
  EXPECT_EQ(block.linkSpeed(), 115200u);
  EXPECT_BYTES_EQ(std::span(block.devInfo(), block.devInfoLen()), Hex("82 04 00 50 61 6C"));
  // The answer waits for our CONNECT; the link-down waits for the answer to be read.
  IrControl(&dev, IR_POLL, block);
  // The link-down reply is next in the queue but its gate is closed, so the poll falls back to a
  // default reply with no flags.
  EXPECT_EQ(block.flags(), 0u);
  Send(dev, block, Hex("80 00 07 10 00 37 EB"));
  IrControl(&dev, IR_POLL, block);
  EXPECT_EQ(block.flags(), uint32_t(IRF_DATA));
  EXPECT_BYTES_EQ(ReadPacket(dev, block), Hex("A0 00 07 10 00 FF FF"));
  IrControl(&dev, IR_POLL, block);
  EXPECT_EQ(block.flags(), uint32_t(IRF_LINK_DOWN));
  dev.ExpectScriptDone();

  EXPECT_EQ(dev.Codes(), (std::vector<uint32_t>{IR_CONNECT, IR_POLL, IR_POLL, IR_SEND, IR_POLL,
                                                IR_RECEIVE, IR_RECEIVE, IR_RECEIVE, IR_POLL}));
  const auto& reads = dev.requests();
  // Entries 5 to 7 are the three receives. The last one gets the 2 bytes that the sizes {2, 3}
  // leave of the 7-byte answer.
  EXPECT_EQ(reads[5].received, 2u);
  EXPECT_EQ(reads[6].countBefore, 2u);
  EXPECT_EQ(reads[7].received, 2u);
}

// EXPECT_NONFATAL_FAILURE wants exactly one failure containing the given text, so each statement
// here may go wrong in one way only. Fresh devices keep leftovers of one case out of the next.
TEST(ScriptedDevice, ReportsWrongExtraAndMissingSends) {
  ScriptedDevice dev;
  IrRequestBlock block;
  dev.ExpectSent(Hex("03 00 03"));
  EXPECT_NONFATAL_FAILURE(Send(dev, block, Hex("03 00 04")), "03 00 04");
  // The wrong send above still counted as the first, which makes this one number 2, beyond the
  // single expected send.
  EXPECT_NONFATAL_FAILURE(Send(dev, block, Hex("81 00 03")), "unexpected send #2");
  ScriptedDevice quiet;
  quiet.ExpectSent(Hex("85 00 05 01 00"));
  EXPECT_NONFATAL_FAILURE(quiet.ExpectScriptDone(), "send #1 expected but not made");
  ScriptedDevice unread;
  unread.QueuePacket(Hex("A0 00 03"));
  EXPECT_NONFATAL_FAILURE(unread.ExpectScriptDone(), "peer packet read 0 of 3 bytes");
}

TEST(ScriptedDevice, FaultsByCodeAndAfterSends) {
  ScriptedDevice dev;
  IrRequestBlock block;
  dev.SetUndelivered(IR_OPEN_CLIENT);
  EXPECT_EQ(IrControl(&dev, IR_OPEN_CLIENT, block), 0);
  dev.QueueReply(IR_OPEN_SERVER, {.undelivered = true});
  EXPECT_EQ(IrControl(&dev, IR_OPEN_SERVER, block), 0);
  // The undelivered reply was good for one request; SetUndelivered, by contrast, lasts until it is
  // set back.
  EXPECT_EQ(IrControl(&dev, IR_OPEN_SERVER, block), 1);

  dev.FailSendsAfter(1, 259);
  Send(dev, block, Hex("03 00 03"));
  EXPECT_EQ(block.status(), 0u);
  Send(dev, block, Hex("03 00 03"));
  EXPECT_EQ(block.status(), 259u);
  // The send refused with 259 was not counted, so the device still stands at one delivered send
  // and this limit applies at once.
  dev.UndeliverSendsAfter(1);
  block.setCount(3);
  EXPECT_EQ(IrControl(&dev, IR_SEND, block), 0);
  // Sent() holds the accepted send and the one answered with 259, while CountOf also includes the
  // send that was never delivered.
  EXPECT_EQ(dev.Sent().size(), 2u);
  EXPECT_EQ(dev.CountOf(IR_SEND), 3u);
}

// One box answer and one name are queued, so the first question of each kind shows the queue at
// work and the later ones show the defaults.
TEST(RecordingDisplay, RecordsInOrderAndAnswersFromQueues) {
  RecordingDisplay ui;
  ui.QueueBoxAnswer(IDRETRY);
  ui.QueueNewName("/tmp/x");
  int seenInsideBox = 0;
  ui.onCall = [&](const DisplayCall& c) {
    if (c.kind == DisplayCall::Kind::Box) ++seenInsideBox;
  };

  BoxRequest retry;
  retry.messageId = 3075;
  retry.text = "Retry?";
  retry.buttons = BoxButtons::RetryCancel;
  EXPECT_EQ(ui.ShowBox(retry), IDRETRY);
  EXPECT_EQ(ui.ShowBox(retry), IDCANCEL);
  BoxRequest info;
  info.messageId = 3039;
  EXPECT_EQ(ui.ShowBox(info), IDOK);
  BoxRequest yesNo;
  yesNo.buttons = BoxButtons::YesNo;
  EXPECT_EQ(ui.ShowBox(yesNo), IDNO);
  ui.CreateProgress(ProgressSide::Send);
  ui.SetProgressText(ProgressSide::Send, 1104, "a.txt", true);
  ui.RepaintProgressBar(ProgressSide::Receive, 40);
  EXPECT_EQ(ui.ConfirmReceive("Pal"), IDCANCEL);
  ReplaceQuestion replace;
  replace.fileName = "/in/a";
  EXPECT_EQ(ui.ConfirmReplace(replace), IDCANCEL);
  EXPECT_EQ(ui.AskNewName("a"), "/tmp/x");
  EXPECT_EQ(ui.AskNewName("a"), std::nullopt);
  EXPECT_EQ(ui.FormatLocalDateTime({2023, 11, 5, 7, 8, 9}), "2023-11-05 07:08:09");

  // One for each of the four ShowBox calls; the other calls reach onCall too but are filtered out
  // by kind.
  EXPECT_EQ(seenInsideBox, 4);
  EXPECT_EQ(ui.BoxIds(), (std::vector<int>{3075, 3075, 3039, -1}));
  // The numbers after the arrows are the button ids: 4 is IDRETRY from the queue, 2 IDCANCEL, 1
  // IDOK and 7 IDNO. The -1 is the message id of a request that set none.
  EXPECT_EQ(ui.Take(), (std::vector<std::string>{
                           "box 3075 \"Retry?\" RetryCancel -> 4",
                           "box 3075 \"Retry?\" RetryCancel -> 2",
                           "box 3039 \"\" Ok -> 1",
                           "box -1 \"\" YesNo -> 7",
                           "create send",
                           "text send 1104 fit \"a.txt\"",
                           "bar recv 40",
                           "receive \"Pal\" -> 2",
                           "replace \"/in/a\" -> 2",
                           "newname \"a\" -> \"/tmp/x\"",
                           "newname \"a\" -> cancel",
                           "date 2023-11-05 07:08:09",
                       }));
  // The first Take moved the position to the end of the list, so nothing is left until another
  // call is recorded.
  EXPECT_TRUE(ui.Take().empty());
}

}  // namespace
}  // namespace lumi::test
