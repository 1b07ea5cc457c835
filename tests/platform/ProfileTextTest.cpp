/*
 * Checks the in-memory ini text: looking up, listing, setting and removing keys, and turning the
 * result back into text. No file is touched; a ProfileText is built from a string and compared
 * through Text or Find. Most tests share one sample with repeated sections and odd lines, and the
 * last one feeds random texts to the same operations. The common rule is that lines not addressed
 * by a call come out as they went in.
 */
#include "platform/ProfileText.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

using namespace lumi;

namespace {

// Holds two main sections that differ in case and both contain TimerInterval, so the tests can
// tell which copy an operation picks. The spaces around the first equals sign are not part of key
// or value.
const char kSample[] =
    "; written by hand\n"
    "[Main]\n"
    "TimerInterval = 200\n"
    "junk line without equals\n"
    "InboxDir=/home/u/Ir_Inbox\n"
    "\n"
    "[ReadyList]\n"
    "0=/home/u/week.txt,Weekly report\n"
    "[main]\n"
    "TimerInterval=999\n";

struct FindCase {
  const char* section;
  const char* key;
  const char* expected;  // nullptr: not found
};

class ProfileFind : public testing::TestWithParam<FindCase> {};

TEST_P(ProfileFind, LooksUpTheFirstMatchIgnoringCase) {
  ProfileText text(kSample);
  auto v = text.Find(GetParam().section, GetParam().key);
  if (GetParam().expected) {
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, GetParam().expected);
  } else {
    EXPECT_FALSE(v.has_value());
  }
}

// The key 0 exists in ReadyList alone, so asking for it in main must miss. A line without an
// equals sign is not a key either.
INSTANTIATE_TEST_SUITE_P(
    ProfileText, ProfileFind,
    testing::Values(FindCase{"main", "TimerInterval", "200"},  // first section wins
                    FindCase{"MAIN", "timerinterval", "200"},
                    FindCase{"main", "inboxdir", "/home/u/Ir_Inbox"},
                    FindCase{"ReadyList", "0", "/home/u/week.txt,Weekly report"},
                    FindCase{"readylist", "1", nullptr}, FindCase{"main", "junk line", nullptr},
                    FindCase{"other", "TimerInterval", nullptr}, FindCase{"main", "0", nullptr}));

TEST(ProfileText, KeysListEachNameOnceInFileOrder) {
  ProfileText text(kSample);
  // TimerInterval stands in both main sections but is listed once, in the spelling the file uses.
  EXPECT_EQ(text.Keys("MAIN"), (std::vector<std::string>{"TimerInterval", "InboxDir"}));
  EXPECT_EQ(text.Keys("readylist"), std::vector<std::string>{"0"});
  EXPECT_TRUE(text.Keys("none").empty());
}

TEST(ProfileText, UntouchedTextRoundTripsExactly) {
  const char* crlf = "[main]\r\nA=1\r\n; note\r\n";
  EXPECT_EQ(ProfileText(kSample).Text(), kSample);
  EXPECT_EQ(ProfileText(crlf).Text(), crlf);
  EXPECT_EQ(ProfileText("").Text(), "");
}

TEST(ProfileText, SetReplacesAppendsToSectionOrAddsSection) {
  ProfileText text(kSample);
  // The replaced line takes the caller's spelling of the key and loses the spaces around the
  // equals sign. Just the copy a lookup would find changes; the 999 in the later section stays.
  ASSERT_TRUE(text.Set("MAIN", "timerinterval", "50"));
  // A new key goes behind the last filled line of the first matching section, so the blank line
  // before ReadyList keeps separating the two.
  ASSERT_TRUE(text.Set("main", "FirstTime", "no"));
  ASSERT_TRUE(text.Set("ReadyList", "1", "/a,b,c"));
  ASSERT_TRUE(text.Set("New", "K", "v"));
  EXPECT_EQ(text.Text(),
            "; written by hand\n"
            "[Main]\n"
            "timerinterval=50\n"
            "junk line without equals\n"
            "InboxDir=/home/u/Ir_Inbox\n"
            "FirstTime=no\n"
            "\n"
            "[ReadyList]\n"
            "0=/home/u/week.txt,Weekly report\n"
            "1=/a,b,c\n"
            "[main]\n"
            "TimerInterval=999\n"
            "[New]\n"
            "K=v\n");
  EXPECT_EQ(text.Find("readylist", "1"), "/a,b,c");
}

TEST(ProfileText, NewLinesFollowTheFilesLineEnds) {
  ProfileText text("[main]\r\nA=1\r\n");
  text.Set("main", "B", "2");
  // The header of a new section has to follow the CRLF ends too, not just the key line.
  text.Set("x", "C", "3");
  EXPECT_EQ(text.Text(), "[main]\r\nA=1\r\nB=2\r\n[x]\r\nC=3\r\n");
}

TEST(ProfileText, RemoveDropsEveryCopyOfTheKey) {
  ProfileText text(kSample);
  text.Remove("MAIN", "TimerInterval");
  EXPECT_FALSE(text.Find("main", "TimerInterval").has_value());
  EXPECT_EQ(text.Find("main", "InboxDir"), "/home/u/Ir_Inbox");
  // Removing the first copy alone would leave the 999 of the second main section in the text.
  EXPECT_EQ(text.Text().find("TimerInterval"), std::string::npos);
}

TEST(ProfileText, RefusesWhatCouldNotBeReadBackAsWritten) {
  // Written out as they are, these would be read as something else. The first value would put a
  // second line "[main]" and a third "InboxDir=/etc" into the file, turning one entry into another
  // setting.
  struct {
    const char *section, *key, *value;
  } bad[] = {
      {"ReadyList", "0", "/a\n[main]\nInboxDir=/etc"},  // a name with a line break
      {"ReadyList", "0", "/a\rb"},
      {"main", "a=b", "v"},
      {"main", "", "v"},
      {"main", "[x", "v"},
      {"main", ";x", "v"},
      {"ma]in", "k", "v"},
      {"", "k", "v"},
      {"a\nb", "k", "v"},
      {"main", "k\n", "v"},
  };
  for (const auto& c : bad) {
    ProfileText text(kSample);
    EXPECT_FALSE(text.Set(c.section, c.key, c.value)) << c.section << "/" << c.key;
    // A refusal must come before any change; a new section header without its key, for instance,
    // would show up here.
    EXPECT_EQ(text.Text(), kSample);
  }
}

TEST(ProfileInteger, ReadsLeadingDecimalDigits) {
  // Blanks and one sign may come before the digits, and reading stops at the first other
  // character: "0x10" gives the 0 before the x. Values out of range are held at the int limits
  // instead of wrapping, and the last two cases are exactly those limits.
  struct {
    const char* text;
    int value;
  } cases[] = {
      {"50", 50},
      {" 1000 ", 1000},
      {"-7", -7},
      {"+8", 8},
      {"12abc", 12},
      {"abc", 0},
      {"-", 0},
      {"0x10", 0},
      {"1 2", 1},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ProfileInteger(c.text), c.value) << c.text;
}

}  // namespace

namespace {

// Random texts built from the pieces that matter to the parser: whatever the
// file holds, untouched lines survive and a stored value reads back.
TEST(ProfileText, AnyTextSurvivesAndStoredValuesReadBack) {
  // The zero byte is built by count, because a literal "\0" would convert to an empty string.
  const std::string pieces[] = {
      "[main]", "[ MAIN ]",           "[other]", "[", "]", "key", "KEY ", "=", ";", "\r", "\n", " ",
      "v",      std::string(1, '\0'), "\xff",    ","};
  // The fixed seed makes every run produce the same texts, so the round number in a failure
  // message is enough to find the text again.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between 0 and 23 pieces, so empty texts occur as well.
    int n = int(rng() % 24);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    ProfileText parsed(text);
    // A last line without a line break gets one: "key" comes back as "key\n". Empty text stays
    // empty.
    std::string expected = text.empty() || text.back() == '\n' ? text : text + "\n";
    ASSERT_EQ(parsed.Text(), expected) << round;

    ASSERT_TRUE(parsed.Set("Main", "Key", "v,1"));
    ASSERT_EQ(parsed.Find("main", "key"), "v,1") << round;
    // Parsing the output again proves that the value is in the text itself and not just in the
    // object that stored it.
    ASSERT_EQ(ProfileText(parsed.Text()).Find("MAIN", "KEY"), "v,1") << round;
    parsed.Remove("main", "key");
    // The random text may hold the key several times, so this fails if Remove leaves a further
    // copy behind.
    ASSERT_FALSE(parsed.Find("main", "key").has_value()) << round;
  }
}

}  // namespace
