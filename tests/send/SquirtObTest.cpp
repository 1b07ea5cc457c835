// Transfer items on their own: sizing, opening, directory expansion and the
// packet data they build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "SendFixtures.h"
#include "obex/Obex.h"
#include "send/SendDirectory.h"
#include "send/SquirtOb.h"
#include "send/SquirtObPaths.h"

namespace lumi::test {
namespace {

struct ItemRig {
  RecordingDisplay display;
  RemoteState remote;
  CTransferUi ui{display, remote};
  SendQueue queue;
  std::string curDir;
  SendDirectory* dirs = nullptr;  // as the engine holds its directory, when set

  CSquirtOb& Add(const std::string& path) {
    queue.AddTail(std::make_unique<CSquirtOb>(path));
    return *queue.GetHead();
  }
  int OpenHead() {
    queue.UnfoldHead(dirs);
    return queue.GetHead()->OpenForSend(curDir, queue, ui, dirs);
  }
  // A directory's listing shows as the names it still holds.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& item : queue) {
      if (item->m_flags & SQF_LISTING) {
        out.insert(out.end(), item->m_names->rbegin(), item->m_names->rend());
        continue;
      }
      std::string p = item->GetPath();
      if (item->m_flags & SQF_LEAVE_MARKER) p = "<leave " + p + ">";
      out.push_back(p);
    }
    return out;
  }
};

// Every packet's data of an item until its last one; room as the engine gives it.
// readAhead: each piece read ahead after a packet, as while an answer is
// awaited; else read straight into the next packet.
std::vector<Bytes> AllPacketData(CSquirtOb& item, size_t room, bool utc = true,
                                 bool readAhead = true) {
  std::vector<Bytes> out;
  std::vector<uint8_t> buf(57257);
  for (int guard = 0; guard < 100000; ++guard) {
    int body = -1, fin = -1;
    const int n = item.BuildPacket(buf, room, body, fin, utc);
    if (n < 0) {
      out.push_back({});
      break;
    }
    out.emplace_back(buf.begin(), buf.begin() + n);
    if (fin) break;
    if (readAhead) item.ReadPiece(room);
  }
  return out;
}

TEST(SquirtOb, ConstructorsSizeRegularFilesOnly) {
  TempDir dir;
  WriteFile(dir / "a.txt", Pattern(1234));
  // Opening a FIFO for reading waits for a writer, and none exists here, so a constructor that
  // opened it plainly would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(CSquirtOb(dir / "a.txt").GetSize(), 1234);
  // With true as second argument the size stays 0 even though the file exists and holds 1234
  // bytes.
  EXPECT_EQ(CSquirtOb(dir / "a.txt", true).GetSize(), 0);
  EXPECT_EQ(CSquirtOb(dir / "missing").GetSize(), 0);
  EXPECT_EQ(CSquirtOb(dir / "fifo").GetSize(), 0);  // and does not block

  CSquirtOb entry(dir / "a.txt", "Report", "extra");
  EXPECT_EQ(entry.GetDisplayName(), "Report");
  EXPECT_EQ(entry.GetExtraText(), "extra");
  EXPECT_EQ(entry.GetSize(), 1234);
  EXPECT_FALSE(entry.IsOpen());
}

TEST(SquirtOb, CopyFromTakesTextsKindAndFlagsOnly) {
  CSquirtOb from("/x/y", "shown", "extra", true);
  from.SetTimeText("20200102T030405");
  from.m_kind = KIND_EXPLORE;
  from.m_flags = SQF_DIRECTORY | SQF_TOP_LEVEL;
  from.m_size = 99;
  from.m_created = 1;
  CSquirtOb to;
  // These values differ from the source's, so a copy that took too much would show: the size must
  // stay 7, not become 99.
  to.m_size = 7;
  to.m_headersPending = 1;
  to.CopyFrom(from);
  EXPECT_EQ(to.GetPath(), "/x/y");
  EXPECT_EQ(to.GetDisplayName(), "shown");
  EXPECT_EQ(to.m_timeText, "20200102T030405");
  EXPECT_EQ(to.GetExtraText(), "extra");
  EXPECT_EQ(to.GetKind(), KIND_EXPLORE);
  EXPECT_EQ(to.m_flags, SQF_DIRECTORY | SQF_TOP_LEVEL);
  EXPECT_EQ(to.GetSize(), 7);
  EXPECT_EQ(to.m_headersPending, 1);
  EXPECT_EQ(to.m_created, 0);
  EXPECT_FALSE(to.IsOpen());
}

// Success shortens the item's path to its last name, the one sent to the peer; a refusal keeps the
// full path. A refused item also stays in the queue, since removing it is left to the caller.
TEST(SquirtOb, OpenForSendOpensRegularFilesAndRefusesTheRest) {
  TempDir dir;
  WriteFile(dir / "a.txt", Pattern(10));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("a.txt", (dir / "link").c_str()), 0);

  struct Case {
    std::string name;
    int result;
    std::string pathAfter;
  };
  const Case cases[] = {
      {"a.txt", 0, "a.txt"},
      {"link", 0, "link"},  // a link to a file is sent as that file
      {"fifo", -1, dir / "fifo"},
      {"missing", -1, dir / "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRig rig;
    CSquirtOb& item = rig.Add(dir / c.name);
    EXPECT_EQ(rig.OpenHead(), c.result);
    EXPECT_EQ(item.GetPath(), c.pathAfter);
    EXPECT_EQ(item.IsOpen(), c.result == 0);
    EXPECT_EQ(item.m_headersPending, 1);
    if (c.result == 0) {
      EXPECT_EQ(item.GetSize(), 10);
    }
    EXPECT_EQ(rig.curDir, "");
    EXPECT_EQ(rig.queue.GetCount(), 1u);
    // Close gives 0 for the refused items too, which never had a file open.
    EXPECT_EQ(item.Close(), 0);
    EXPECT_FALSE(item.IsOpen());
  }
}

TEST(SquirtOb, ListingOrderFoldsCaseAndBracketsDirectories) {
  TempDir dir;
  for (const char* f : {"b.txt", "A.txt", "a.txt", ".hidden", "inner.txt", "_x", "Zed"})
    WriteFile(dir / f, {});
  // ".git" is missing from the expected list while the file ".hidden" is in it: a leading dot
  // leaves out directories only.
  for (const char* d : {"sub", "Deep", ".git"}) MakeDir(dir / d);
  // A link to a directory is left out, as following ".." from here would lead back into the same
  // tree. The link to a file below is listed.
  ASSERT_EQ(::symlink("..", (dir / "up").c_str()), 0);
  ASSERT_EQ(::symlink("b.txt", (dir / "blink").c_str()), 0);

  const auto entries = ListForSend(dir.path());
  ASSERT_TRUE(entries);
  std::vector<std::string> listed;
  for (const SendEntry& e : *entries) listed.push_back(e.ListedText());
  // '[' and '_' fall between upper and lower case; letters compare folded, and
  // "A.txt" and "a.txt" by their bytes.
  const std::vector<std::string> expected = {".hidden", "[Deep]", "[sub]", "_x",        "A.txt",
                                             "a.txt",   "b.txt",  "blink", "inner.txt", "Zed"};
  // The order needs folding to lower case: '[' is 0x5B, below 'z' at 0x7A but above 'Z' at 0x5A,
  // so folding to upper case would put "[Deep]" after "Zed".
  EXPECT_EQ(listed, expected);
  // A directory that can't be read gives no list at all, which differs from an empty one.
  EXPECT_FALSE(ListForSend(dir / "missing"));
}

TEST(SquirtOb, DirectoryExpandsBehindItselfDepthFirst) {
  TempDir dir;
  MakeDir(dir / "top");
  WriteFile(dir / "top/inner.txt", Pattern(5));
  MakeDir(dir / "top/sub");
  WriteFile(dir / "top/sub/deep.txt", Pattern(3));
  WriteFile(dir / "after.txt", {});

  // The same walk with the engine's directory held open: each entry is then
  // sized and opened by its name in it, and the directory follows every
  // SETPATH.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "directory held" : "by path");
    SendDirectory dirs;
    ItemRig rig;
    rig.dirs = held ? &dirs : nullptr;
    rig.Add(dir / "top/");
    rig.queue.AddTail(std::make_unique<CSquirtOb>(dir / "after.txt"));

    ASSERT_EQ(rig.OpenHead(), 1);
    EXPECT_EQ(rig.curDir, dir / "top/");
    EXPECT_EQ(rig.Paths(), (std::vector<std::string>{"top", "sub", "inner.txt", "<leave top>",
                                                     dir / "after.txt"}));
    const CSquirtOb& top = *rig.queue.GetHead();
    EXPECT_EQ(top.m_flags, SQF_DIRECTORY | SQF_TOP_LEVEL);
    // The entries wait as names; the leave marker follows them.
    EXPECT_EQ(rig.queue.GetCount(), 4u);
    EXPECT_EQ((*std::next(rig.queue.begin(), 2))->m_flags,
              SQF_DIRECTORY | SQF_TOP_LEVEL | SQF_LEAVE_MARKER);

    // The engine removes each item once sent; walk the tree the same way. An
    // entry becomes an item, sized then, only when it is next.
    std::vector<std::pair<int, std::string>> walk;
    std::vector<int64_t> sizes;
    rig.queue.RemoveHead();
    while (!rig.queue.IsEmpty()) {
      rig.queue.UnfoldHead(rig.dirs);
      sizes.push_back(rig.queue.GetHead()->GetSize());
      const int r = rig.OpenHead();
      walk.push_back({r, rig.curDir});
      rig.queue.RemoveHead();
    }
    EXPECT_EQ(sizes, (std::vector<int64_t>{0, 3, 0, 5, 0, 0}));
    const std::vector<std::pair<int, std::string>> expected = {
        {1, dir / "top/sub/"},  // sub
        {0, dir / "top/sub/"},  // deep.txt
        {2, dir / "top/"},      // leave sub
        {0, dir / "top/"},      // inner.txt
        {2, ""},                // leave top
        {0, ""},                // after.txt
    };
    EXPECT_EQ(walk, expected);
  }
}

// The held directory is the one asked for, opened anew when that changes;
// without one (the top level, or a directory that cannot be opened) the
// entry is reached by its whole path as before.
TEST(SquirtOb, HeldDirectoryFollowsTheDirectoryAskedFor) {
  TempDir dir;
  MakeDir(dir / "a");
  MakeDir(dir / "b");
  WriteFile(dir / "a/x", Pattern(3));
  WriteFile(dir / "b/x", Pattern(4));
  struct Case {
    std::string dir;
    std::string name;
    bool held;
    int64_t size;
  };
  const Case cases[] = {
      {dir / "a/", "x", true, 3},        {dir / "b/", "x", true, 4},  {dir / "a/", "x", true, 3},
      {dir / "missing/", "x", false, 0}, {"", dir / "b/x", false, 4},
  };
  SendDirectory dirs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + c.name);
    const EntryPlace place = PlaceOf(&dirs, c.dir, c.name);
    EXPECT_EQ(place.at != AT_FDCWD, c.held);
    EXPECT_EQ(place.name, c.held ? c.name : c.dir + c.name);
    EXPECT_EQ(RegularFileSize(place.at, place.name), c.size);
  }
}

// curDir ends in a slash, so the cut must look for the slash before that one: "/a/top/sub/"
// becomes "/a/top/". A top-level marker clears the text instead, because the next top-level item
// brings its own full path.
TEST(SquirtOb, LeavingCutsOneLevelOrEmptiesAtTheTop) {
  struct Case {
    std::string curDir;
    uint8_t flags;
    std::string after;
  } const cases[] = {
      {"/a/top/sub/", SQF_LEAVE_MARKER, "/a/top/"},
      {"/a/top/", SQF_LEAVE_MARKER | SQF_TOP_LEVEL, ""},
      {"/sub/", SQF_LEAVE_MARKER, "/"},
      {"sub/", SQF_LEAVE_MARKER, ""},
  };
  for (const Case& c : cases) {
    CSquirtOb marker;
    marker.m_flags = c.flags;
    std::string cur = c.curDir;
    marker.LeaveDirectory(cur);
    EXPECT_EQ(cur, c.after) << c.curDir;
  }
}

TEST(SquirtOb, PacketDataOfFilesDirectoriesAndMarkers) {
  TempDir dir;
  WriteFile(dir / "empty.txt", {});
  const Bytes data = Pattern(442 * 2);
  WriteFile(dir / "two.bin", data);
  MakeDir(dir / "d");

  {
    SCOPED_TRACE("empty file: headers, then one empty End-of-Body");
    ItemRig rig;
    CSquirtOb& item = rig.Add(dir / "empty.txt");
    ASSERT_EQ(rig.OpenHead(), 0);
    const auto packets = AllPacketData(item, 445);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_BYTES_EQ(packets[0],
                    Cat({NameHeader("empty.txt"), LengthHeader(0), TimeHeader(kFixtureTimeUtc)}));
    EXPECT_BYTES_EQ(packets[1], Hex("49 00 03"));
  }
  for (const bool readAhead : {true, false}) {
    SCOPED_TRACE("exact multiple of the piece: the last full piece ends it");
    SCOPED_TRACE(readAhead ? "read ahead" : "read into the packet");
    ItemRig rig;
    CSquirtOb& item = rig.Add(dir / "two.bin");
    ASSERT_EQ(rig.OpenHead(), 0);
    const auto packets = AllPacketData(item, 445, false, readAhead);
    ASSERT_EQ(packets.size(), 3u);
    const std::string local = obex::FormatTimeText(kFixtureTime, false);
    EXPECT_EQ(local.size(), 15u);
    EXPECT_BYTES_EQ(packets[0], Cat({NameHeader("two.bin"), LengthHeader(884), TimeHeader(local)}));
    EXPECT_BYTES_EQ(packets[1], BodyHeader(Bytes(data.begin(), data.begin() + 442), false));
    EXPECT_BYTES_EQ(packets[2], BodyHeader(Bytes(data.begin() + 442, data.end()), true));
  }
  {
    SCOPED_TRACE("directory in and out");
    ItemRig rig;
    CSquirtOb& item = rig.Add(dir / "d");
    ASSERT_EQ(rig.OpenHead(), 1);
    EXPECT_BYTES_EQ(AllPacketData(item, 445)[0], Cat({Hex("00 00"), NameHeader("d")}));
    rig.queue.RemoveHead();
    CSquirtOb& marker = *rig.queue.GetHead();
    ASSERT_EQ(rig.OpenHead(), 2);
    EXPECT_BYTES_EQ(AllPacketData(marker, 445)[0], Hex("01 00"));
    EXPECT_EQ(rig.curDir, "");
  }
}

TEST(SquirtOb, PiecesOfEverySizeCarryTheWholeFile) {
  // Not a multiple of the file buffer or of any piece: small pieces cross
  // the buffer's refills, large ones are read straight into their packet.
  TempDir dir;
  const Bytes data = Pattern(3 * CSquirtOb::kFileBufferSize + 1234);
  WriteFile(dir / "f.bin", data);
  for (const size_t room : {size_t(445), size_t(1021), CSquirtOb::kBufferedRoom,
                            CSquirtOb::kBufferedRoom + 1, size_t(57257)}) {
    for (const bool readAhead : {true, false}) {
      SCOPED_TRACE(std::to_string(room) + (readAhead ? " read ahead" : " into the packet"));
      ItemRig rig;
      CSquirtOb& item = rig.Add(dir / "f.bin");
      ASSERT_EQ(rig.OpenHead(), 0);
      const auto packets = AllPacketData(item, room, true, readAhead);
      ASSERT_GE(packets.size(), 2u);
      Bytes body;
      for (size_t i = 1; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        ASSERT_GT(p.size(), 3u);
        ASSERT_LE(p.size(), room);
        const bool last = i + 1 == packets.size();
        EXPECT_EQ(p[0], last ? 0x49 : 0x48);
        EXPECT_EQ(size_t(p[1]) << 8 | p[2], p.size());
        // Every piece but the last is full.
        if (!last) {
          EXPECT_EQ(p.size(), room);
        }
        body.insert(body.end(), p.begin() + 3, p.end());
      }
      EXPECT_TRUE(body == data);
    }
  }
}

// The Length header has four bytes. 0xFFFFFFFF still fits, while 0x100000000 would be cut to 0 and
// announce an empty file, so the header is dropped and name and time go alone.
TEST(SquirtOb, LengthLeftOutAtFourGibibytes) {
  TempDir dir;
  for (const int64_t size : {int64_t(0xFFFFFFFF), int64_t(0x100000000)}) {
    SCOPED_TRACE(size);
    const std::string path = dir / "big";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk space used
    ::close(fd);
    ItemRig rig;
    CSquirtOb& item = rig.Add(path);
    ASSERT_EQ(rig.OpenHead(), 0);
    EXPECT_EQ(item.GetSize(), size);
    std::vector<uint8_t> buf(57257);
    int body = 0, fin = 0;
    const int n = item.BuildPacket(buf, 445, body, fin, true);
    ASSERT_GT(n, 0);
    const bool hasLength = size <= int64_t(0xFFFFFFFF);
    const Bytes expected =
        Cat({NameHeader("big"), hasLength ? LengthHeader(uint32_t(size)) : Bytes{},
             TimeHeader(obex::FormatTimeText(item.m_modTime, true))});
    EXPECT_BYTES_EQ(Bytes(buf.begin(), buf.begin() + n), expected);
  }
}

// A file that grows or shrinks after it was opened for sending.
void FileChangingCases(const std::string& path, bool readAhead) {
  WriteFile(path, Pattern(500));
  {
    SCOPED_TRACE("grown: stops at the size measured at opening");
    ItemRig rig;
    CSquirtOb& item = rig.Add(path);
    ASSERT_EQ(rig.OpenHead(), 0);
    WriteFile(path, Pattern(5000));
    const auto packets = AllPacketData(item, 445, true, readAhead);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].size(), 445u);
    EXPECT_EQ(packets[2].size(), 3u + 58);
    EXPECT_EQ(packets[2][0], 0x49);
  }
  {
    // The Length header promised 500 bytes: ending early would pass a cut
    // file off as whole.
    SCOPED_TRACE("shrunk: the short read is a read error");
    WriteFile(path, Pattern(500));
    ItemRig rig;
    CSquirtOb& item = rig.Add(path);
    ASSERT_EQ(rig.OpenHead(), 0);
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    const auto packets = AllPacketData(item, 445, true, readAhead);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(packets[1].empty());  // BuildPacket gave -1
  }
}

TEST(SquirtOb, FileChangingWhileSentStillEnds) {
  TempDir dir;
  const std::string path = dir / "grow.bin";
  for (const bool readAhead : {true, false}) {
    SCOPED_TRACE(readAhead ? "read ahead" : "read into the packet");
    FileChangingCases(path, readAhead);
  }
}

TEST(SquirtOb, ReadErrorGivesMinusOne) {
  TempDir dir;
  WriteFile(dir / "a.bin", Pattern(1000));
  ItemRig rig;
  CSquirtOb& item = rig.Add(dir / "a.bin");
  ASSERT_EQ(rig.OpenHead(), 0);
  // A descriptor open for writing only fails every read.
  const int wfd = ::open((dir / "a.bin").c_str(), O_WRONLY);
  // dup2 swaps the file behind the same descriptor number, so the item keeps using m_file unaware
  // of the change.
  ASSERT_GE(::dup2(wfd, item.m_file), 0);
  ::close(wfd);
  std::vector<uint8_t> buf(57257);
  int body = 0, fin = 0;
  // The headers need nothing from the file, so the error first shows at the body.
  ASSERT_GT(item.BuildPacket(buf, 445, body, fin, true), 0);
  EXPECT_EQ(item.BuildPacket(buf, 445, body, fin, true), -1);
  EXPECT_EQ(item.BuildPacket(buf, 445, body, fin, true), -1);  // and stays so
}

TEST(SquirtOb, CloseMovesTheTemporaryNameIntoPlace) {
  TempDir dir;
  WriteFile(dir / "got.txt", Ascii("old"));
  WriteFile(dir / "got.tx@", Ascii("new data"));
  CSquirtOb item(dir / "got.txt", true);
  // With this flag the data lies under the final name with its last character replaced by '@', and
  // Close renames it over any older file.
  item.m_flags = SQF_TEMP_NAME;
  item.m_file = ::open((dir / "got.tx@").c_str(), O_RDONLY);
  ASSERT_GE(item.m_file, 0);
  EXPECT_EQ(item.Close(), 0);
  EXPECT_FALSE(item.IsOpen());
  EXPECT_NE(::access((dir / "got.tx@").c_str(), F_OK), 0);
  // A new item measures the file on disk: 8 bytes are "new data", where "old" would give 3.
  EXPECT_EQ(CSquirtOb(dir / "got.txt").GetSize(), 8);
}

}  // namespace
}  // namespace lumi::test
