/*
 * Tests the shared memory blocks and named events through which a controller reaches the program,
 * from single bytes up to a full attach. The block tests run on plain arrays, while the mapping
 * and event tests create real objects under names handed out by ControllerObjects and open them
 * through SharedMapping and NamedEvent. The parameterized attach test builds a complete good set
 * first and then spoils one member, so that a refusal points at that member.
 */
#include "control/SharedObjects.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "ByteCompare.h"
#include "ControllerObjects.h"
#include "FakeRemoteHost.h"
#include "control/RemoteShared.h"
#include "remote/RemoteControl.h"

using namespace lumi;
using namespace lumi::test;

namespace {

constexpr uid_t kOtherUser = 4242;

TEST(ControlBlock, PathAndOptionsAtTheirOffsets) {
  std::array<uint8_t, ControlBlock::kSize> bytes{};
  // The 0xAA fill shows what the setters really write: the zeros expected at offsets 2, 3 and 259
  // can then come only from setPath, not from a fresh array.
  bytes.fill(0xAA);
  ControlBlock block(bytes.data());
  block.setPath("/a");
  block.setOptions(0x01020305);
  EXPECT_BYTES_EQ(std::span(bytes).first(4), Hex("2F 61 00 00"));
  EXPECT_EQ(bytes[259], 0);
  // Options follow the 260-byte path field, low byte first. The subspan runs to the end of the
  // array, so this also fixes the block's size at 264 bytes.
  EXPECT_BYTES_EQ(std::span(bytes).subspan(260), Hex("05 03 02 01"));
  EXPECT_EQ(block.path(), "/a");
  EXPECT_EQ(block.options(), 0x01020305u);

  // A longer path is cut to 259 characters, which leaves the field's last byte for the terminating
  // zero.
  block.setPath(std::string(300, 'p'));
  EXPECT_EQ(block.path(), std::string(259, 'p'));
  EXPECT_EQ(bytes[259], 0);
}

TEST(ControlBlock, UnterminatedPathStopsAtTheFieldsEnd) {
  std::array<uint8_t, ControlBlock::kSize> bytes{};
  bytes.fill('x');  // no zero anywhere, options included
  EXPECT_EQ(ControlBlock(bytes.data()).path(), std::string(260, 'x'));
}

TEST(SemaphoreFile, IsTheNameUnderDevShm) {
  EXPECT_EQ(SemaphoreFilePath("/Lumisend Client Event.7.ab"),
            "/dev/shm/sem.Lumisend Client Event.7.ab");
}

// One block or event made wrong while the others are right: attach refuses
// the whole set and stays detached.
struct BadObject {
  const char* label;
  const char* base;
  // For an event just the mode and owner are used; the size in its table row is a filler.
  ObjectShape shape;
  bool isEvent = false;
  bool needsRoot = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in place of the
// struct's raw bytes.
void PrintTo(const BadObject& bad, std::ostream* os) {
  *os << bad.label;
}

class RefusedObjectTest : public ::testing::TestWithParam<BadObject> {};

TEST_P(RefusedObjectTest, AttachFailsAndNothingStaysOpen) {
  const BadObject& bad = GetParam();
  if (bad.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give an object away";
  ControllerObjects objects;
  objects.CreateBlocks();
  objects.CreateEvents(true, true);
  if (bad.isEvent)
    objects.CreateRawEvent(bad.base, bad.shape.mode, bad.shape.owner);
  else
    objects.CreateRaw(bad.base, bad.shape);

  RemoteState remote;
  FakeRemoteHost host(remote);
  RemoteControl control(host, remote, objects.Names());
  EXPECT_EQ(control.Handle(WM_REMOTE_ATTACH, 1, 1), REMOTE_FAILED);
  EXPECT_FALSE(remote.RemoteAttached);
  EXPECT_EQ(remote.shared, nullptr);
  EXPECT_TRUE(host.windowEnabled);
  // A request that depends on the attachment must fail too, which shows that the refusal left no
  // half-attached state.
  EXPECT_EQ(control.Handle(WM_REMOTE_GET_OPTIONS, 0, 0), REMOTE_FAILED);
  EXPECT_FALSE(control.LastError().empty());
}

// Sizes of kSize - 1 and 0 fall below the minimum; 0606 lets others write and 0620 the group.
// ServerStatusOtherUser has a good size and mode, so its owner alone must cause the refusal. Rows
// with a foreign owner set needsRoot.
INSTANTIATE_TEST_SUITE_P(
    Objects, RefusedObjectTest,
    ::testing::Values(
        BadObject{"ControlTooSmall", kControlObject, {ControlBlock::kSize - 1}},
        BadObject{"ControlEmpty", kControlObject, {0}},
        BadObject{"ClientStatusTooSmall", kClientStatusObject, {StatusBlock::kSize - 1}},
        BadObject{"ServerStatusTooSmall", kServerStatusObject, {StatusBlock::kSize - 1}},
        BadObject{"ControlWorldWritable", kControlObject, {ControlBlock::kSize, 0606}},
        BadObject{"ClientStatusGroupWritable", kClientStatusObject, {StatusBlock::kSize, 0620}},
        BadObject{"ServerStatusOtherUser",
                  kServerStatusObject,
                  {StatusBlock::kSize, 0600, kOtherUser},
                  false,
                  true},
        BadObject{"ControlOtherUserWorldWritable",
                  kControlObject,
                  {ControlBlock::kSize, 0666, kOtherUser},
                  false,
                  true},
        BadObject{"ClientEventWorldWritable", kClientEventObject, {0, 0666}, true},
        BadObject{"ServerEventOtherUser", kServerEventObject, {0, 0666, kOtherUser}, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SharedMapping, ALargerObjectIsMappedWhole) {
  ControllerObjects objects;
  objects.CreateRaw(kControlObject, {8192});
  std::string why;
  auto view = SharedMapping::Open(objects.Names().Of(kControlObject), ControlBlock::kSize, &why);
  ASSERT_TRUE(view) << why;
  EXPECT_EQ(view->size(), 8192u);
  EXPECT_TRUE(view->Covers(ControlBlock::kSize));
}

TEST(SharedMapping, CreateMakesAPrivateObjectAndGrowsAShortOne) {
  ControllerObjects objects;
  objects.CreateRaw(kClientStatusObject, {10});
  std::string why;
  auto view =
      SharedMapping::Create(objects.Names().Of(kClientStatusObject), StatusBlock::kSize, &why);
  ASSERT_TRUE(view) << why;
  EXPECT_EQ(view->size(), StatusBlock::kSize);

  auto fresh =
      SharedMapping::Create(objects.Names().Of(kServerStatusObject), StatusBlock::kSize, &why);
  ASSERT_TRUE(fresh) << why;
  struct stat st;
  ASSERT_EQ(stat(("/dev/shm" + objects.Names().Of(kServerStatusObject)).c_str(), &st), 0);
  // The mask drops the file type bits that stat also returns in st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedEvent, MissingIsNotRefused) {
  ControllerObjects objects;
  NamedEvent::OpenResult result;
  std::string why;
  EXPECT_FALSE(NamedEvent::Open(objects.Names().Of(kClientEventObject), &result, &why));
  EXPECT_EQ(result, NamedEvent::OpenResult::Missing);
}

TEST(NamedEvent, WaitTimesOutAndResetClears) {
  ControllerObjects objects;
  std::string why;
  auto event = NamedEvent::Create(objects.Names().Of(kServerEventObject), &why);
  ASSERT_TRUE(event) << why;
  EXPECT_FALSE(event->Wait(20));
  event->Set();
  event->Set();
  // Setting twice still leaves 1: an event is on or off and does not count, unlike a plain
  // semaphore post.
  EXPECT_EQ(event->Value(), 1);
  event->Reset();
  EXPECT_EQ(event->Value(), 0);
}

}  // namespace
