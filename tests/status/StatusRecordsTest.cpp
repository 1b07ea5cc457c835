/*
 * Checks the status record as raw bytes and the two calls that publish it, ReportRemoteError and
 * PublishDone. A recording double stands in for ISharedStatus, so a test can see which side's
 * record was written and which side's event was set. With RemoteAttached false, a report must
 * leave both the double and the RemoteState as they were.
 */
#include "status/StatusRecords.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumi;

namespace {

// WriteView stores a copy of the block, so later changes to the RemoteState can't alter what a
// test compares. Turning clientEvent or serverEvent off makes HasEvent deny that side's event.
struct RecordingShared : ISharedStatus {
  std::vector<std::pair<Side, StatusBlock>> views;
  std::vector<Side> events;
  bool clientEvent = true, serverEvent = true;
  void WriteView(Side s, const StatusBlock& b) override { views.emplace_back(s, b); }
  bool HasEvent(Side s) const override { return s == Side::Client ? clientEvent : serverEvent; }
  void SetEvent(Side s) override { events.push_back(s); }
};

}  // namespace

TEST(StatusBlock, LayoutIsLittleEndianAtFixedOffsets) {
  StatusBlock b;
  b.setItemText("a.txt");
  b.setPeerName("peer");
  b.setState(RS_ITEM);
  b.setErrorCode(0x01020304);
  b.setItemSize(70000);
  b.setItemBytes(1);
  const uint8_t* d = b.data();
  EXPECT_EQ(d[0], 'a');
  EXPECT_EQ(d[5], 0);
  EXPECT_EQ(d[260], 'p');
  EXPECT_EQ(d[292], 4);
  EXPECT_EQ(d[296], 0x04);
  EXPECT_EQ(d[299], 0x01);
  // 70000 is 0x011170, so the bytes are 70 11 01 and three of them are enough to rebuild it.
  EXPECT_EQ(d[300] | d[301] << 8 | d[302] << 16, 70000);
  EXPECT_EQ(d[304], 1);
}

TEST(StatusBlock, TextsAreCutToLeaveTheirTerminator) {
  StatusBlock b;
  b.setPeerName(std::string(40, 'x'));
  EXPECT_EQ(b.peerName(), std::string(31, 'x'));
  // The name field runs from 260 to 291, so 31 characters fit and the last byte stays zero.
  EXPECT_EQ(b.data()[291], 0);
  b.setItemText(std::string(300, 'y'));
  EXPECT_EQ(b.itemText().size(), 259u);
}

TEST(RemoteStatus, ReportWhileDetachedChangesNothing) {
  RemoteState r;
  RecordingShared shared;
  r.shared = &shared;
  ReportRemoteError(r, Side::Client, RC_CANNOT_OPEN);
  EXPECT_EQ(r.ClientStatus.state(), 0u);
  EXPECT_FALSE(r.ClientStatusPublished);
  EXPECT_TRUE(shared.views.empty());
  EXPECT_TRUE(shared.events.empty());
}

TEST(RemoteStatus, ReportPublishesOnlyItsSideAndSetsItsEvent) {
  RemoteState r;
  RecordingShared shared;
  r.shared = &shared;
  r.RemoteAttached = true;
  ReportRemoteError(r, Side::Client, RC_CANNOT_OPEN);
  ASSERT_EQ(shared.views.size(), 1u);
  EXPECT_EQ(shared.views[0].first, Side::Client);
  EXPECT_EQ(shared.views[0].second.state(), RS_ERROR);
  EXPECT_EQ(shared.views[0].second.errorCode(), 7u);
  EXPECT_EQ(shared.events, std::vector<Side>{Side::Client});
  EXPECT_TRUE(r.ClientStatusPublished);
  EXPECT_FALSE(r.ServerStatusPublished);
  EXPECT_EQ(r.ServerStatus.state(), 0u);
}

TEST(RemoteStatus, DoneCopiesTheWholeRecordAndSkipsAMissingEvent) {
  RemoteState r;
  RecordingShared shared;
  // PublishDone must still write the view when the side has no event to set.
  shared.serverEvent = false;
  r.shared = &shared;
  r.RemoteAttached = true;
  r.ServerStatus.setItemText("/home/u/Ir_Inbox/a.txt");
  r.ServerStatus.setPeerName("phone");
  r.ServerStatus.setItemSize(5);
  PublishDone(r, Side::Server);
  ASSERT_EQ(shared.views.size(), 1u);
  const StatusBlock& v = shared.views[0].second;
  EXPECT_EQ(v.state(), RS_DONE);
  EXPECT_EQ(v.itemText(), "/home/u/Ir_Inbox/a.txt");
  EXPECT_EQ(v.peerName(), "phone");
  EXPECT_EQ(v.itemSize(), 5u);
  EXPECT_TRUE(shared.events.empty());
}
