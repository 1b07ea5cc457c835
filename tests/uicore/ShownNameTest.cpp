/*
 * Checks how ShownName makes a raw name fit to display: ordinary text in any tested script passes
 * unchanged, while invisible, direction-changing and control characters and malformed bytes each
 * turn into a visible U+FFFD. Each ShownCase row supplies the input and the expected output to the
 * single parameterized test.
 */
#include "uicore/ShownName.h"

#include <gtest/gtest.h>

namespace lumi {
namespace {

struct ShownCase {
  // Printed when the row fails, since the raw strings may look alike in the output.
  const char* what;
  std::string raw;
  std::string shown;
};

// A std::string rather than a literal, so that the rows can join it to other text with +.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

class ShownNameTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownNameTest, HiddenCharactersBecomeVisible) {
  EXPECT_EQ(ShownName(GetParam().raw), GetParam().shown) << GetParam().what;
}

// A valid hidden character gives one mark whatever its length, so the two bytes C2 85 give one,
// but malformed input gives one per byte: C0 AF ED A0 80 gives five. Some literals are split
// before a or b because a hex escape would otherwise take that letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownNameTest,
    ::testing::Values(ShownCase{"plain text stays", "alice #2", "alice #2"},
                      ShownCase{"letters of other scripts stay", "J\xC3\xBCrgen \xE6\x9D\xB1",
                                "J\xC3\xBCrgen \xE6\x9D\xB1"},
                      ShownCase{"an emoji stays", "\xF0\x9F\x93\xB7 cam", "\xF0\x9F\x93\xB7 cam"},
                      ShownCase{"right-to-left override", "\xE2\x80\xAEgnp.exe", R + "gnp.exe"},
                      ShownCase{"isolates and marks",
                                "a\xE2\x81\xA6"
                                "b\xE2\x80\x8F",
                                "a" + R + "b" + R},
                      ShownCase{"zero width space and word joiner",
                                "a\xE2\x80\x8B"
                                "b\xE2\x81\xA0",
                                "a" + R + "b" + R},
                      ShownCase{"byte order mark and soft hyphen",
                                "\xEF\xBB\xBF"
                                "a\xC2\xAD",
                                R + "a" + R},
                      ShownCase{"tag characters", "a\xF3\xA0\x80\x81", "a" + R},
                      ShownCase{"controls, C1 too, and a line separator",
                                std::string("a\tb\nc\x7F") + "\xC2\x85\xE2\x80\xA8",
                                "a" + R + "b" + R + "c" + R + R + R},
                      ShownCase{"bytes that are not UTF-8", "a\xFF\xC3", "a" + R + R},
                      ShownCase{"an overlong sequence and a surrogate", "\xC0\xAF\xED\xA0\x80",
                                R + R + R + R + R}));

}  // namespace
}  // namespace lumi
