/*
 * Checks the message table from three sides: exact wording for chosen ids, the full set of ids,
 * and the filling of placeholders. The wording cases run as one parameterized test per row of
 * kExactTexts, while the others call MessageIds, MessageText and FormatMessageText directly.
 * Adding or removing a message therefore means changing the expected id set here too.
 */
#include "uicore/MessageTexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace lumi;

namespace {

struct TextCase {
  int id;
  const char* text;
};

// The texts whose blanks, line breaks or placeholders are easy to get wrong,
// and the ends of every range.
const TextCase kExactTexts[] = {
    {3000, "200"},
    {3005, "Lumisend Message"},
    {3022, "Sending to: "},
    {3023, "Receiving from: "},
    {3028, "modified on "},
    {3030, "Could not set timestamp on file:  "},
    {3032, "All Files (*.*) | *.* ||"},
    {3034, "This file already exists: %s\n\nWould you like to replace it?"},
    {3036,
     "Closing while a connection is active is not recommended.\nDo you still want to close "
     "Lumisend?"},
    {3044,
     "Cannot find Infrared entry in registry.\nPlease exit, re-install or run LinkSentry,\nthen "
     "run Lumisend again."},
    {3058, "Received data is not in expected format."},
    {3066, "IrDA drivers not running. Please\nstart them and try again."},
    {3071, "Unable to open %s.\nError code:  %lx"},
    {3073, "LXDRV.VXD is not loaded."},
    {3075, "The infrared medium is in use by another connection.\n\nRetry?"},
    {36864, "\nView Received Items"},
    {36880, "\nReadySend"},
    {36896, "\nSend Files"},
};

class ExactText : public testing::TestWithParam<TextCase> {};

TEST_P(ExactText, MatchesTheTable) {
  // Wrapping one side in std::string makes this compare characters; two char pointers would be
  // compared by address.
  EXPECT_EQ(std::string(MessageText(GetParam().id)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(MessageTexts, ExactText, testing::ValuesIn(kExactTexts));

TEST(MessageTexts, IdsAreTheTableInOrderAndEachHasAText) {
  std::set<int> expected;
  for (int id = 3000; id <= 3075; ++id)
    if (id != 3031 && id != 3074) expected.insert(id);
  // The run from 3000 to 3075 without its two gaps gives 74 ids, and these five bring the set to
  // 79.
  expected.insert({3080, 3081, 36864, 36880, 36896});

  auto ids = MessageIds();
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), expected);
  // The set above hides order and repeats, so neighbours are compared strictly: an id listed twice
  // fails here, as 3005 is not less than 3005.
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
  for (int id : ids) EXPECT_STRNE(MessageText(id), "") << id;
}

TEST(MessageTexts, IdsWithoutATextYieldEmpty) {
  // Covers both gaps inside the range, the ids next to its ends (2999 and 3076), and 36865, one
  // past a valid id.
  for (int id : {-1, 0, 2999, 3031, 3074, 3076, 36865, 1 << 30})
    EXPECT_STREQ(MessageText(id), "") << id;
  EXPECT_EQ(FormatMessageText(3031, "x"), "");
}

TEST(MessageTexts, FormatFillsPlaceholders) {
  EXPECT_EQ(FormatMessageText(3035, "/home/u/Ir_Inbox/a"), "Cannot create /home/u/Ir_Inbox/a.");
  // The text of 3071 prints the code with %lx, which needs an unsigned long, hence the UL suffix;
  // 0x1f comes out as 1f, without a prefix.
  EXPECT_EQ(FormatMessageText(3071, "lxdrv.so", 0x1fUL),
            "Unable to open lxdrv.so.\nError code:  1f");
  EXPECT_EQ(FormatMessageText(3040), "Transfer terminated.");
  // A long filler must not be cut.
  std::string longName(5000, 'n');
  EXPECT_EQ(FormatMessageText(3069, longName.c_str()),
            "Error while dynamically loading " + longName + ".");
}

}  // namespace
