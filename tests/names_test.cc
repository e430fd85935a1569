// Blank-padded name utilities, as a table of cases per routine.
#include <gtest/gtest.h>

#include <string>

#include "names/names.h"

namespace {

// Lengths come from the strings, so a case may hold NUL or tab bytes.
struct CompareCase {
  const char* what;
  std::string a;
  std::string b;
  // Zero when equal after blank padding, else the 1-based position of the first difference,
  // positive when `a` is greater: "DAT" against "DATA" compares a blank with 'A' at 4, giving -4.
  int32_t expected;
};

TEST(Names, CompareFollowsBlankPadding) {
  const CompareCase cases[] = {
      {"equal 8 and 8", "DATA    ", "DATA    ", 0},
      {"4 against padded 8", "DATA", "DATA    ", 0},
      {"greater at 4", "DATB", "DATA", 4},
      {"shorter, tail not blank", "DAT", "DATA", -4},
      {"against empty", "ABC", "", 1},
      {"blanks then A against empty", "  A", "", 3},
      {"longer first, tab in tail", std::string("AB\t", 3), "AB", -3},
      {"longer second, tab in tail", "AB", std::string("AB\t", 3), 3},
      {"both empty", "", "", 0},
      {"NUL sorts below the blank", std::string("A\0", 2), "A", -2},
      {"unsigned bytes", "\xe9", "A", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WZSTCOM_(c.a.data(), static_cast<int32_t>(c.a.size()), c.b.data(),
                       static_cast<int32_t>(c.b.size())),
              c.expected)
        << c.what;
  }
}

TEST(Names, StripCountsWithoutTrailingBlanks) {
  // Inner blanks count: 'A', nine blanks and 'B' give 11. A trailing NUL is not a blank, so it
  // counts too.
  const struct {
    std::string text;
    uint32_t expected;
  } cases[] = {
      {"AB  ", 2},
      {"        ", 0},
      {std::string("AB\0", 3), 3},
      {"", 0},
      {"A         B          ", 11},
      {"ABCDEFGH", 8},
      {" A", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WZSTRIP_(c.text.data(), static_cast<int32_t>(c.text.size())), c.expected)
        << '"' << c.text << '"';
  }
  // A null text gives 0 even with a positive length.
  EXPECT_EQ(WZSTRIP_(nullptr, 5), 0u);
}

TEST(Names, PadCopyPadsOrCuts) {
  char field[8];
  zuv::pad_copy("AB", 2, field, 5);
  EXPECT_EQ(std::string(field, 5), "AB   ");
  zuv::pad_copy("ABCDEF", 6, field, 4);
  EXPECT_EQ(std::string(field, 4), "ABCD");
  zuv::pad_copy("XYZ", 0, field, 3);
  EXPECT_EQ(std::string(field, 3), "   ");
  char overlap[] = "ABCDEFGH";
  // Source and target overlap by four bytes. A plain forward byte copy would repeat "AB" and give
  // "ABABABAB"; the expected result needs a copy that allows for overlap.
  zuv::pad_copy(overlap, 6, overlap + 2, 6);
  EXPECT_EQ(std::string(overlap, 8), "ABABCDEF");
}

// The result is the 0-based index of the first match, or -1, also for null text and lengths of
// zero or less.
TEST(Names, FindByte) {
  EXPECT_EQ(zuv::find_byte("CLASSES.zsd", 11, '.'), 7);
  EXPECT_EQ(zuv::find_byte("A.B.C", 5, '.'), 1);
  EXPECT_EQ(zuv::find_byte("ABC", 3, '.'), -1);
  EXPECT_EQ(zuv::find_byte(nullptr, 3, '.'), -1);
  EXPECT_EQ(zuv::find_byte("A.B", 0, '.'), -1);
  EXPECT_EQ(zuv::find_byte("A.B", -2, '.'), -1);
}

}  // namespace
