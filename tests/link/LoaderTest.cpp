// The driver loader against small modules that each fail one way, and the
// boxes it shows for each result word.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "RecordingDisplay.h"  // the shared test double
#include "link/LinkDriver.h"

namespace lumi {
namespace {

// Copies the box requests out of the recorded calls in the order they were made. The result is a
// snapshot, so a test calls this again after each step that could add a box.
std::vector<BoxRequest> Boxes(const test::RecordingDisplay& d) {
  std::vector<BoxRequest> out;
  for (const auto& c : d.CallsOf(test::DisplayCall::Kind::Box)) out.push_back(c.box);
  return out;
}

namespace fs = std::filesystem;

// A fresh directory holding the chosen module under the name "lxdrv.so".
class DriverDir {
 public:
  // mkdtemp writes the directory's final name over the X's, so the template has to be a writable
  // local array and not a string literal. The name is then copied into dir_, which outlives the
  // array.
  DriverDir() {
    char tmpl[] = "/tmp/linktest-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  // Tests declare the directory before their LinkDriver, so the driver is destroyed first and its
  // file is removed afterwards.
  ~DriverDir() { fs::remove_all(dir_); }
  // copy_file without options throws when the target exists, so a directory takes one module only.
  void Put(const char* module) { fs::copy_file(module, Path()); }
  void PutText(const char* text) { std::ofstream(Path()) << text; }
  std::string Dir() const { return dir_; }
  std::string Path() const { return dir_ + "/lxdrv.so"; }

 private:
  std::string dir_;
};

// Sets an environment variable for one scope, or makes sure it is absent when value is null. The
// destructor removes the variable in both cases and does not bring back an earlier value, so two
// objects for the same name must not overlap.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  // Kept as a bare pointer and used again in the destructor, so the name must outlive the object;
  // string literals do.
  const char* name_;
};

// Checks what the loader's boxes have in common. An empty list passes, so a successful load can go
// through here too; number, texts and ids are left to the caller.
void ExpectLoaderBoxes(const std::vector<BoxRequest>& boxes) {
  for (const BoxRequest& b : boxes) {
    EXPECT_EQ(b.title, "Lumisend Message");
    EXPECT_EQ(b.icon, BoxIcon::Error);
    EXPECT_EQ(b.owner, BoxOwner::None);
    EXPECT_EQ(b.buttons, BoxButtons::Ok);
  }
}

// One way a load can go. With module and text both null the directory stays empty, which is the
// case of a missing driver.
struct LoadCase {
  // Also becomes the suffix of the generated test's name, so it must be unique and hold only
  // letters and digits.
  const char* name;
  const char* module;     // copied in as lxdrv.so; null: nothing there
  const char* text;       // or this text as lxdrv.so
  const char* openError;  // FAKE_OPEN_ERROR
  int result;             // LoadLinkDriver's result
  // Covers the loading stage only: when the module loads but its open fails, result is 0 and this
  // word is 0 as well.
  uint16_t word;          // loader result word
  std::vector<std::string> boxes;
  // Compared only when a box was shown, so the 0 in the successful row is a filler.
  int firstId;  // message id of the first box
};

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, ResultWordAndBoxes) {
  const LoadCase& c = GetParam();
  DriverDir dir;
  if (c.module) dir.Put(c.module);
  if (c.text) dir.PutText(c.text);
  // A LUMISEND_DRIVER inherited from the caller's environment would replace the directory given to
  // the driver below.
  ScopedEnv noOverride("LUMISEND_DRIVER", nullptr);
  ScopedEnv openError("FAKE_OPEN_ERROR", c.openError);
  test::RecordingDisplay display;
  LinkDriver driver(display, {dir.Dir(), ""});

  EXPECT_EQ(driver.LoadLinkDriver(), c.result);
  EXPECT_EQ(driver.LastResult(), c.word);
  EXPECT_EQ(driver.IsOpen(), c.result == 1);
  EXPECT_EQ(display.BoxTexts(), c.boxes);
  if (!Boxes(display).empty()) {
    EXPECT_EQ(Boxes(display)[0].messageId, c.firstId);
    // Where a second box follows, it carries the reason as a ready text, hence message id -1 and
    // not an id of its own.
    if (Boxes(display).size() > 1) {
      EXPECT_EQ(Boxes(display)[1].messageId, -1);
    }
  }
  ExpectLoaderBoxes(Boxes(display));
  // Also runs after the failed loads. Unloading a driver that was not loaded must stay silent, so
  // the box count has to be the one from before.
  driver.UnloadLinkDriver();
  EXPECT_EQ(Boxes(display).size(), c.boxes.size()) << "unloading showed a box";
}

const char kLoadFailed[] = "Error while dynamically loading lxdrv.so.";

// The open errors show how the number is printed: FAKE_OPEN_ERROR "1234" is read as decimal by the
// module and appears in hexadecimal, 4 * 256 + 13 * 16 + 2 = 4d2. Error 50 has a message of its
// own, id 3070, while other numbers share 3071.
INSTANTIATE_TEST_SUITE_P(
    Loader, LoadTest,
    ::testing::Values(LoadCase{"Missing",
                               nullptr,
                               nullptr,
                               nullptr,
                               0,
                               3,
                               {kLoadFailed, "Could not find device"},
                               3069},
                      LoadCase{"NotAModule",
                               nullptr,
                               "plain text\n",
                               nullptr,
                               0,
                               4,
                               {kLoadFailed, "Error reading device"},
                               3069},
                      LoadCase{"NoEntryTable",
                               FAKE_NOENTRY,
                               nullptr,
                               nullptr,
                               0,
                               6,
                               {kLoadFailed, "Not a valid device"},
                               3069},
                      LoadCase{"WrongAbi",
                               FAKE_WRONGABI,
                               nullptr,
                               nullptr,
                               0,
                               6,
                               {kLoadFailed, "Not a valid device"},
                               3069},
                      LoadCase{"StartFails",
                               FAKE_REFUSESTART,
                               nullptr,
                               nullptr,
                               0,
                               7,
                               {kLoadFailed, "Device refuses to load"},
                               3069},
                      LoadCase{"OpenNoControl",
                               FAKE_GOOD,
                               nullptr,
                               "50",
                               0,
                               0,
                               {"Unable to open lxdrv.so.\nDevice does not support DeviceIOCTL."},
                               3070},
                      LoadCase{"OpenError2",
                               FAKE_GOOD,
                               nullptr,
                               "2",
                               0,
                               0,
                               {"Unable to open lxdrv.so.\nError code:  2"},
                               3071},
                      LoadCase{"OpenErrorHex",
                               FAKE_GOOD,
                               nullptr,
                               "1234",
                               0,
                               0,
                               {"Unable to open lxdrv.so.\nError code:  4d2"},
                               3071},
                      LoadCase{"Loads", FAKE_GOOD, nullptr, nullptr, 1, 0, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, RequestsReachTheModule) {
  DriverDir dir;
  dir.Put(FAKE_GOOD);
  ScopedEnv noOverride("LUMISEND_DRIVER", nullptr);
  test::RecordingDisplay display;
  LinkDriver driver(display, {dir.Dir(), ""});
  IrRequestBlock block;
  // 0 means the request was not delivered; no module is there yet to answer it.
  EXPECT_EQ(IrControl(&driver, IR_POLL, block), 0) << "delivered before loading";

  ASSERT_EQ(driver.LoadLinkDriver(), 1);
  EXPECT_EQ(IrControl(&driver, IR_POLL, block), 1);
  // The module writes 1000 plus the request code into the first four bytes, low byte first.
  // Finding that sum here shows that both the code and the block itself got through.
  EXPECT_EQ(block.status(), 1000u + IR_POLL);
  // 77 is a constant of the fake module and not a real descriptor; it must not be polled or
  // closed.
  EXPECT_EQ(driver.WakeFd(), 77);
  EXPECT_TRUE(driver.SendPending());

  driver.UnloadLinkDriver();
  EXPECT_EQ(IrControl(&driver, IR_POLL, block), 0);
  EXPECT_EQ(driver.WakeFd(), -1);
  EXPECT_TRUE(Boxes(display).empty());
}

TEST(Loader, SecondLoadInOneProcessIsAlreadyLoaded) {
  DriverDir dir;
  dir.Put(FAKE_GOOD);
  ScopedEnv noOverride("LUMISEND_DRIVER", nullptr);
  test::RecordingDisplay display;
  LinkDriver first(display, {dir.Dir(), ""});
  LinkDriver second(display, {dir.Dir(), ""});
  ASSERT_EQ(first.LoadLinkDriver(), 1);

  EXPECT_EQ(second.LoadLinkDriver(), 0);
  EXPECT_EQ(second.LastResult(), 5);
  EXPECT_EQ(display.BoxTexts(), (std::vector<std::string>{kLoadFailed, "Device already loaded"}));
  // The second driver did not get the module, so its unload must neither show a box nor take the
  // module away from the first.
  second.UnloadLinkDriver();
  EXPECT_EQ(Boxes(display).size(), 2u);

  // The first holder's device still works, and after it unloads the module
  // can be loaded again.
  IrRequestBlock block;
  EXPECT_EQ(IrControl(&first, IR_SEND, block), 1);
  first.UnloadLinkDriver();
  // Succeeds only because the first driver gave the module up; the same call returned 0 above.
  EXPECT_EQ(second.LoadLinkDriver(), 1);
}

// The module starts normally and fails only in its stop function, so the load shows nothing and
// both boxes come from the unload.
TEST(Loader, UnloadRefusedShowsUnloadingBoxes) {
  DriverDir dir;
  dir.Put(FAKE_REFUSESTOP);
  ScopedEnv noOverride("LUMISEND_DRIVER", nullptr);
  test::RecordingDisplay display;
  LinkDriver driver(display, {dir.Dir(), ""});
  ASSERT_EQ(driver.LoadLinkDriver(), 1);
  driver.UnloadLinkDriver();
  EXPECT_EQ(display.BoxTexts(),
            (std::vector<std::string>{"Error while dynamically unloading LXDRV.",
                                      "Device refuses to unload"}));
  // Must be an ASSERT, because the next line indexes the list.
  ASSERT_EQ(Boxes(display).size(), 2u);
  EXPECT_EQ(Boxes(display)[0].messageId, 3072);
  ExpectLoaderBoxes(Boxes(display));
}

TEST(Loader, EnvironmentNamesTheDriverFile) {
  DriverDir dir;
  dir.Put(FAKE_GOOD);
  {
    ScopedEnv driverFile("LUMISEND_DRIVER", FAKE_GOOD);
    // The variable replaces the whole search list; the directory passed in is not even a later
    // candidate.
    EXPECT_EQ(LinkDriver::Candidates(dir.Dir()), std::vector<std::string>{FAKE_GOOD});
    test::RecordingDisplay display;
    // With a directory that does not exist, the load can only succeed through the variable.
    LinkDriver driver(display, {"/nonexistent", ""});
    EXPECT_EQ(driver.LoadLinkDriver(), 1);
    EXPECT_EQ(driver.DriverPath(), FAKE_GOOD);
  }
  ScopedEnv missing("LUMISEND_DRIVER", "/nonexistent/other.so");
  test::RecordingDisplay display;
  // The directory holds a good module, yet the load must fail: a named file that is missing is not
  // replaced by the usual search. The box shows the last part of the named path, other.so.
  LinkDriver driver(display, {dir.Dir(), ""});
  EXPECT_EQ(driver.LoadLinkDriver(), 0);
  EXPECT_EQ(display.BoxTexts(),
            (std::vector<std::string>{"Error while dynamically loading other.so.",
                                      "Could not find device"}));
}

TEST(Loader, RelativeDriverFileIsTakenFromTheWorkingDirectory) {
  DriverDir dir;
  dir.Put(FAKE_GOOD);
  // The working directory belongs to the whole process. The check before it is put back is an
  // EXPECT, since an ASSERT would return early and leave later tests in a directory that has been
  // removed.
  std::string cwd = fs::current_path();
  fs::current_path(dir.Dir());
  ScopedEnv driverFile("LUMISEND_DRIVER", "lxdrv.so");
  test::RecordingDisplay display;
  LinkDriver driver(display);
  EXPECT_EQ(driver.LoadLinkDriver(), 1);
  fs::current_path(cwd);
}

TEST(Loader, DefaultLookupStartsNextToTheExecutable) {
  ScopedEnv noOverride("LUMISEND_DRIVER", nullptr);
  std::vector<std::string> c = LinkDriver::Candidates("");
  // The list may go on after these two; the check only makes the indexing below valid.
  ASSERT_GE(c.size(), 2u);
  // The link leads to the running test binary, so the expected paths do not depend on the working
  // directory.
  std::string exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(c[0], exeDir + "/lxdrv.so");
  EXPECT_EQ(c[1], exeDir + "/../lib/lumisend/lxdrv.so");
}

// The flag changes the wording for the same word: 9 gives "Error code 9" with false and "Error
// code: 9" with true. Word 5 with true is only a number, although a refused load describes it as
// "Device already loaded".
TEST(Loader, ResultTextsByWord) {
  EXPECT_EQ(LoaderResultText(1, false), "Not enough memory");
  EXPECT_EQ(LoaderResultText(2, true), "Loader could not reenter DOS");
  EXPECT_EQ(LoaderResultText(5, true), "Error code: 5");
  EXPECT_EQ(LoaderResultText(8, false), "Device not found");
  EXPECT_EQ(LoaderResultText(9, false), "Error code 9");
  EXPECT_EQ(LoaderResultText(9, true), "Error code: 9");
}

}  // namespace
}  // namespace lumi

// The module's peer list as the program reads it: a line that is not five
// fields, has no name or an unknown chosen mark, or is cut off is no peer.
TEST(PeerList, OnlyWholeWellFormedLinesArePeers) {
  const std::string text =
      "alpha\ttcp\t192.0.2.1:6500\tdiscovered\t1\n"
      "\ttcp\t192.0.2.2:6500\tdiscovered\t0\n"  // no name
      "two\tfields\n"
      "beta\ttcp\t192.0.2.3:6500\tpeers\tyes\n"  // chosen is 0 or 1
      "gamma\ttcp\t192.0.2.4:6500\tpeers\t0\textra\n"
      "phone\tbluetooth\tAA:BB:CC:DD:EE:FF\tpaired\t0\n"
      "cut\ttcp\t192.0.2.5:6500\tpeers\t0";
  // Two of the seven lines survive. The gamma line has six fields, and the last has all five but
  // no newline, so it counts as cut off. Fields are split at tabs, which lets the colons of a
  // Bluetooth address through.
  const std::vector<lumi::DriverPeer> peers = lumi::ParsePeerList(text);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].name, "alpha");
  EXPECT_EQ(peers[0].address, "192.0.2.1:6500");
  EXPECT_EQ(peers[0].source, "discovered");
  EXPECT_TRUE(peers[0].chosen);
  EXPECT_EQ(peers[1].name, "phone");
  EXPECT_EQ(peers[1].transport, "bluetooth");
  EXPECT_FALSE(peers[1].chosen);
}
