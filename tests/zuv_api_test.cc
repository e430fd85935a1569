// The C API of zuv.h: a data set's whole life through it, a table of
// misuses that must each answer a status, what closing a session leaves, and
// threads sharing one session or each with its own.
#include "zuvio602/zuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/shared_session.h"
#include "testing/scratch_directory.h"

namespace {

// Runs each test against a fresh scratch directory with one session and one library open on it.
// SetUp opens them in that order, and TearDown closes the session before it removes the directory.
// Because TearDown expects ZUV_OK and a session closed over open data sets answers
// ZUV_CLOSED_OPEN, a test must close or commit its data set handles first. The library handle may
// stay open. A test that closes session_ itself must open a new one in its place or set it to
// null.
class ZuvApiTest : public ::testing::Test {
 protected:
  // A failed open leaves no session to ask, so its message is read with a null handle. A later
  // failure is read from the handle that the failing call was given. When an ASSERT fails here,
  // GoogleTest skips the test body but still runs TearDown.
  void SetUp() override {
    directory_ = zuvtest::make_scratch_directory("zuvapi");
    ASSERT_EQ(zuv_open(ZUV_TEST_ENGINE, &session_), ZUV_OK) << zuv_errmsg(nullptr);
    ASSERT_EQ(zuv_library_open(session_, directory_.c_str(), 0, &library_), ZUV_OK)
        << zuv_errmsg(session_);
  }
  void TearDown() override {
    // Null when the open in SetUp failed or when the test has closed the session for good. Closing
    // a closed session again answers ZUV_MISUSE and would fail the test here.
    if (session_ != nullptr) {
      EXPECT_EQ(zuv_close(session_), ZUV_OK);
    }
    zuvtest::remove_scratch_directory(directory_);
  }

  // Creates NAME with columns ID (number) and WORD (8 bytes of text) and
  // rows 1 to `rows`, WORD "w" and the number.
  void create_numbers(const char* name, int rows) {
    // ID is column 0 and WORD column 1; the tests use these indexes directly. WORD has room for
    // the longest text written here, "w1000" with its 5 bytes.
    static const zuv_column kColumns[] = {
        {"ID", ZUV_NUMERIC, 8, "Row number", "BEST12"},
        {"WORD", ZUV_TEXT, 8, nullptr, nullptr},
    };
    zuv_dataset* writer = nullptr;
    // An ASSERT returns only from this helper, so the calling test goes on after a failure. ASSERT
    // also needs a function that returns void, which is why the value-returning helpers below use
    // EXPECT.
    ASSERT_EQ(zuv_create(library_, name, "Numbers", kColumns, 2, &writer), ZUV_OK)
        << zuv_errmsg(library_);
    for (int i = 1; i <= rows; ++i) {
      ASSERT_EQ(zuv_set_double(writer, 0, i), ZUV_OK);
      // The length -1 stands for text that ends at its zero byte; a length of 0 or more would
      // count the bytes.
      ASSERT_EQ(zuv_set_text(writer, 1, ("w" + std::to_string(i)).c_str(), -1), ZUV_OK);
      ASSERT_EQ(zuv_append(writer), ZUV_OK) << zuv_errmsg(writer);
    }
    // The commit ends the writer's handle as well: no close follows, and the session still closes
    // with ZUV_OK. The message is therefore asked of the session, not of the writer.
    ASSERT_EQ(zuv_commit(writer), ZUV_OK) << zuv_errmsg(session_);
  }

  // Reads column 0 of the current row, so the handle must have read a row first. If the read
  // fails, the result stays -1, which is no ID that create_numbers writes.
  double id_at(zuv_dataset* dataset) {
    double value = -1;
    EXPECT_EQ(zuv_get_double(dataset, 0, &value), ZUV_OK) << zuv_errmsg(dataset);
    return value;
  }

  // Describes a member by its name, without a data set handle that the test would have to close.
  // If the call fails, the caller gets the zeroed structure, so its own checks fail too.
  zuv_info info_of(const char* name) {
    zuv_info info = {};
    EXPECT_EQ(zuv_describe(library_, name, &info), ZUV_OK) << zuv_errmsg(library_);
    return info;
  }

  std::string directory_;
  // Null means that there is no session to close.
  zuv_session* session_ = nullptr;
  zuv_library* library_ = nullptr;
};

TEST_F(ZuvApiTest, WritesReadsUpdatesListsAndManagesDataSets) {
  create_numbers("NUMBERS", 1000);

  zuv_dataset* reader = nullptr;
  // The lower-case name finds the member created as NUMBERS.
  ASSERT_EQ(zuv_read(library_, "numbers", &reader), ZUV_OK) << zuv_errmsg(library_);
  zuv_column column = {};
  ASSERT_EQ(zuv_column_at(reader, 0, &column), ZUV_OK);
  EXPECT_STREQ(column.name, "ID");
  EXPECT_STREQ(column.label, "Row number");
  // The column was created with the format "BEST12"; this field gives the name without the width.
  EXPECT_STREQ(column.format, "BEST");
  ASSERT_EQ(zuv_read_number(reader, 500), ZUV_OK) << zuv_errmsg(reader);
  EXPECT_EQ(id_at(reader), 500);
  const char* word = nullptr;
  ASSERT_EQ(zuv_get_text(reader, 1, &word), ZUV_OK);
  EXPECT_STREQ(word, "w500");
  // The locator is taken at row 500, then the reader moves to row 2, so the read by locator has to
  // move it back. The row number must follow as well and be 500 again, not 2.
  zuv_locator locator = 0;
  ASSERT_EQ(zuv_locate(reader, &locator), ZUV_OK) << zuv_errmsg(reader);
  ASSERT_EQ(zuv_read_number(reader, 2), ZUV_OK);
  ASSERT_EQ(zuv_read_locator(reader, locator), ZUV_OK) << zuv_errmsg(reader);
  EXPECT_EQ(id_at(reader), 500);
  int64_t number = 0;
  ASSERT_EQ(zuv_row_number(reader, &number), ZUV_OK);
  EXPECT_EQ(number, 500);
  // Row 1001 is one past the last of 1000 rows, which answers the end and not an error.
  EXPECT_EQ(zuv_read_number(reader, 1001), ZUV_END);
  ASSERT_EQ(zuv_close_dataset(reader), ZUV_OK);

  // An update from the start: read by number, rewrite, delete.
  zuv_dataset* updater = nullptr;
  ASSERT_EQ(zuv_update(library_, "NUMBERS", &updater), ZUV_OK) << zuv_errmsg(library_);
  ASSERT_EQ(zuv_read_number(updater, 10), ZUV_OK) << zuv_errmsg(updater);
  // Setting a value changes only the current row in the handle; the rewrite stores it. Row 10 goes
  // from 10 to -10, and the sum below counts on that.
  ASSERT_EQ(zuv_set_double(updater, 0, -10), ZUV_OK);
  ASSERT_EQ(zuv_rewrite(updater), ZUV_OK) << zuv_errmsg(updater);
  ASSERT_EQ(zuv_read_number(updater, 20), ZUV_OK);
  ASSERT_EQ(zuv_delete(updater), ZUV_OK) << zuv_errmsg(updater);
  // A deleted row keeps its number: reading row 20 again answers ZUV_DELETED, and row 21 does not
  // move into its place.
  EXPECT_EQ(zuv_read_number(updater, 20), ZUV_DELETED);
  ASSERT_EQ(zuv_close_dataset(updater), ZUV_OK) << zuv_errmsg(session_);

  ASSERT_EQ(zuv_read(library_, "NUMBERS", &reader), ZUV_OK);
  double sum = 0;
  int rows = 0;
  zuv_status status;
  // The loop stops on any status but ZUV_OK, an error included. The check for ZUV_END after it
  // tells a full read from one that broke off.
  while ((status = zuv_next(reader)) == ZUV_OK) {
    sum += id_at(reader);
    ++rows;
  }
  EXPECT_EQ(status, ZUV_END) << zuv_errmsg(reader);
  EXPECT_EQ(rows, 999);
  // Rows 1 to 1000 add up to 500500. Row 10 now holds -10 in place of 10, which takes off 20, and
  // the deleted row 20 takes off another 20, so 500460 is left.
  EXPECT_EQ(sum, 1000.0 * 1001 / 2 - 10 - 10 - 20);
  ASSERT_EQ(zuv_close_dataset(reader), ZUV_OK);

  const zuv_info info = info_of("NUMBERS");
  // The row count includes deleted rows: 1000 here, though the loop above read only 999.
  EXPECT_EQ(info.rows, 1000);
  EXPECT_EQ(info.deleted, 1);
  EXPECT_EQ(info.columns, 2);
  EXPECT_STREQ(info.label, "Numbers");

  create_numbers("OTHER", 3);
  ASSERT_EQ(zuv_rename(library_, "OTHER", "THIRD"), ZUV_OK) << zuv_errmsg(library_);
  // A rename never replaces a member: NUMBERS exists, so the call is refused and both members
  // stay, as the count of 2 then shows.
  EXPECT_EQ(zuv_rename(library_, "THIRD", "NUMBERS"), ZUV_EXISTS);
  int count = 0;
  ASSERT_EQ(zuv_list(library_, &count), ZUV_OK) << zuv_errmsg(library_);
  ASSERT_EQ(count, 2);
  const char* name = nullptr;
  ASSERT_EQ(zuv_list_name(library_, 0, &name), ZUV_OK);
  EXPECT_STREQ(name, "NUMBERS");
  ASSERT_EQ(zuv_list_name(library_, 1, &name), ZUV_OK);
  EXPECT_STREQ(name, "THIRD");
  ASSERT_EQ(zuv_remove(library_, "THIRD"), ZUV_OK);
  // Starts at 1 so that a call which answers ZUV_OK without storing its result fails the check for
  // 0.
  int exists = 1;
  ASSERT_EQ(zuv_exists(library_, "THIRD", &exists), ZUV_OK);
  EXPECT_EQ(exists, 0);
}

TEST_F(ZuvApiTest, AColumnNotSetSinceTheLastAppendIsMissing) {
  static const zuv_column kColumns[] = {{"X", ZUV_NUMERIC, 8, nullptr, nullptr},
                                        {"T", ZUV_TEXT, 4, nullptr, nullptr}};
  zuv_dataset* writer = nullptr;
  ASSERT_EQ(zuv_create(library_, "GAPS", nullptr, kColumns, 2, &writer), ZUV_OK);
  ASSERT_EQ(zuv_set_double(writer, 0, 1.5), ZUV_OK);
  ASSERT_EQ(zuv_set_text(writer, 1, "abcd", 4), ZUV_OK);
  ASSERT_EQ(zuv_append(writer), ZUV_OK);
  // No column is set between the two appends. If the first append left its values in the writer,
  // row 2 would repeat 1.5 and "abcd" instead of being empty.
  ASSERT_EQ(zuv_append(writer), ZUV_OK);
  ASSERT_EQ(zuv_commit(writer), ZUV_OK);
  zuv_dataset* reader = nullptr;
  ASSERT_EQ(zuv_read(library_, "GAPS", &reader), ZUV_OK);
  ASSERT_EQ(zuv_read_number(reader, 2), ZUV_OK);
  double value = 0;
  const char* text = nullptr;
  ASSERT_EQ(zuv_get_double(reader, 0, &value), ZUV_OK);
  // A missing number reads as a NaN, and since a NaN equals nothing, not even itself, it takes
  // isnan to find it.
  EXPECT_TRUE(std::isnan(value));
  ASSERT_EQ(zuv_get_text(reader, 1, &text), ZUV_OK);
  // Blank text comes back as an empty string, without the blanks that fill the column.
  EXPECT_STREQ(text, "");
  ASSERT_EQ(zuv_close_dataset(reader), ZUV_OK);
}

// Runs of numbers and blocks of rows: 8-byte numbers side by side are
// copied as one block, a shorter number goes through the codec, and the
// other columns of a block's rows hold what was set before it.
TEST_F(ZuvApiTest, RunsOfNumbersAndBlocksOfRows) {
  // Columns 0 and 1 form a run of mixed lengths, 8 and 4 bytes, while columns 3 and 4 are both 8
  // bytes and adjacent. The text column T lies between the two runs and shows whether a run writes
  // past its end.
  static const zuv_column kColumns[] = {{"A", ZUV_NUMERIC, 8, nullptr, nullptr},
                                        {"B", ZUV_NUMERIC, 4, nullptr, nullptr},
                                        {"T", ZUV_TEXT, 4, nullptr, nullptr},
                                        {"C", ZUV_NUMERIC, 8, nullptr, nullptr},
                                        {"D", ZUV_NUMERIC, 8, nullptr, nullptr}};
  zuv_dataset* writer = nullptr;
  ASSERT_EQ(zuv_create(library_, "RUNS", nullptr, kColumns, 5, &writer), ZUV_OK);
  // Both values need only a few bits, so they come back exactly even from the 4-byte column B. A
  // value such as 0.1 would lose digits there, and the exact comparison below would fail.
  const double first[] = {1.5, -2.5};
  ASSERT_EQ(zuv_set_doubles(writer, 0, 2, first), ZUV_OK) << zuv_errmsg(writer);
  ASSERT_EQ(zuv_set_text(writer, 2, "one", -1), ZUV_OK);
  ASSERT_EQ(zuv_set_doubles(writer, 3, 2, first), ZUV_OK);
  ASSERT_EQ(zuv_append(writer), ZUV_OK);
  // Set once before the block, this text goes into each of the block's three rows. Columns A and B
  // are left unset and so must be missing in them.
  ASSERT_EQ(zuv_set_text(writer, 2, "many", -1), ZUV_OK);
  const double block[] = {10, 11, 20, 21, 30, 31};
  // The block holds its numbers row by row: C and D of the first row are 10 and 11, of the second
  // 20 and 21, of the third 30 and 31. With the single rows before and after it, the data set has
  // 5 rows.
  ASSERT_EQ(zuv_append_doubles(writer, 3, 2, block, 3), ZUV_OK) << zuv_errmsg(writer);
  ASSERT_EQ(zuv_append(writer), ZUV_OK);  // every value missing or blank again
  ASSERT_EQ(zuv_commit(writer), ZUV_OK) << zuv_errmsg(session_);

  zuv_dataset* reader = nullptr;
  ASSERT_EQ(zuv_read(library_, "RUNS", &reader), ZUV_OK);
  double values[3 * 2] = {};
  ASSERT_EQ(zuv_next(reader), ZUV_OK);
  ASSERT_EQ(zuv_get_doubles(reader, 0, 2, values), ZUV_OK) << zuv_errmsg(reader);
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[1], -2.5);
  int64_t read = -1;
  // One row has been read, so this block takes rows 2 to 4, just those that zuv_append_doubles
  // wrote. The array has room for 3 rows of 2 numbers.
  ASSERT_EQ(zuv_next_doubles(reader, 3, 2, values, 3, &read), ZUV_OK) << zuv_errmsg(reader);
  ASSERT_EQ(read, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], block[i]) << i;
  const char* text = nullptr;
  // After a full block its last row is current, so the columns outside the run can still be read
  // from that row.
  ASSERT_EQ(zuv_get_text(reader, 2, &text), ZUV_OK);
  EXPECT_STREQ(text, "many");
  ASSERT_EQ(zuv_get_doubles(reader, 0, 2, values), ZUV_OK);
  EXPECT_TRUE(std::isnan(values[0]) && std::isnan(values[1]));
  // Three rows are asked for and only row 5 is left. A short block still answers ZUV_OK, so a
  // caller must go by the count; only a block with no row at all answers ZUV_END.
  ASSERT_EQ(zuv_next_doubles(reader, 0, 2, values, 3, &read), ZUV_OK);
  EXPECT_EQ(read, 1);  // the last row, cut short by the end
  EXPECT_TRUE(std::isnan(values[0]));
  EXPECT_EQ(zuv_next_doubles(reader, 0, 2, values, 3, &read), ZUV_END);
  EXPECT_EQ(read, 0);
  // Once the end is reached no row is current, so there is nothing to take numbers from.
  EXPECT_EQ(zuv_get_doubles(reader, 0, 1, values), ZUV_MISUSE);
  ASSERT_EQ(zuv_close_dataset(reader), ZUV_OK);

  // An updater's run of numbers is written back by the rewrite.
  zuv_dataset* updater = nullptr;
  ASSERT_EQ(zuv_update(library_, "RUNS", &updater), ZUV_OK);
  // Row 3 is the second row of the block, where A and B are missing. Numbers read back from it can
  // only come from the rewrite.
  ASSERT_EQ(zuv_read_number(updater, 3), ZUV_OK);
  const double changed[] = {7, 8};
  ASSERT_EQ(zuv_set_doubles(updater, 0, 2, changed), ZUV_OK);
  ASSERT_EQ(zuv_rewrite(updater), ZUV_OK);
  ASSERT_EQ(zuv_read_number(updater, 3), ZUV_OK);
  ASSERT_EQ(zuv_get_doubles(updater, 0, 2, values), ZUV_OK);
  EXPECT_EQ(values[0], 7);
  EXPECT_EQ(values[1], 8);
  ASSERT_EQ(zuv_close_dataset(updater), ZUV_OK);
}

// A block of rows passes over deleted rows as zuv_next does, keeps the row
// numbers, and goes on from a row read by its number.
TEST_F(ZuvApiTest, BlocksOfRowsPassOverDeletedRowsAndKeepTheirNumbers) {
  create_numbers("GAPS", 7);
  zuv_dataset* updater = nullptr;
  ASSERT_EQ(zuv_update(library_, "GAPS", &updater), ZUV_OK);
  // Of rows 1 to 7 this leaves 1, 3, 4 and 6. The deleted rows lie at the start of a block's path,
  // in its middle and at the very end of the data set.
  for (int64_t row : {2, 5, 7}) {
    ASSERT_EQ(zuv_read_number(updater, row), ZUV_OK);
    ASSERT_EQ(zuv_delete(updater), ZUV_OK) << zuv_errmsg(updater);
  }
  ASSERT_EQ(zuv_close_dataset(updater), ZUV_OK);

  zuv_dataset* reader = nullptr;
  ASSERT_EQ(zuv_read(library_, "GAPS", &reader), ZUV_OK);
  double ids[8] = {};
  int64_t read = -1;
  int64_t number = 0;
  // The block of 2 takes row 1, passes over row 2 and takes row 3. Deleted rows do not count
  // towards the rows asked for, and the row number is then 3, not 2.
  ASSERT_EQ(zuv_next_doubles(reader, 0, 1, ids, 2, &read), ZUV_OK) << zuv_errmsg(reader);
  ASSERT_EQ(read, 2);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 3);
  ASSERT_EQ(zuv_row_number(reader, &number), ZUV_OK);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(id_at(reader), 3);  // the last row of the block is current
  ASSERT_EQ(zuv_next(reader), ZUV_OK);
  EXPECT_EQ(id_at(reader), 4);

  // Moves back to row 1, so the next block starts at row 2 and not after row 4, where zuv_next had
  // stopped.
  ASSERT_EQ(zuv_read_number(reader, 1), ZUV_OK);
  ASSERT_EQ(zuv_next_doubles(reader, 0, 1, ids, 8, &read), ZUV_OK);
  ASSERT_EQ(read, 3);  // 3, 4 and 6; the deleted last row ends it
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 4);
  EXPECT_EQ(ids[2], 6);
  EXPECT_EQ(zuv_row_number(reader, &number), ZUV_MISUSE);  // cut short: none current
  EXPECT_EQ(zuv_next_doubles(reader, 0, 1, ids, 8, &read), ZUV_END);
  ASSERT_EQ(zuv_close_dataset(reader), ZUV_OK);
}

// A member open through any data set handle of the process is neither
// replaced, removed nor renamed, and a second writer of one name is refused,
// where one commit would otherwise be lost; each works again once the
// handle is closed.
TEST_F(ZuvApiTest, AMemberOpenHereIsNotReplacedRemovedOrRenamed) {
  static const zuv_column kColumn[] = {{"X", ZUV_NUMERIC, 8, nullptr, nullptr}};
  create_numbers("OPEN", 2);
  // One way to hold a member open: the name shown on a failure, the member that a second writer is
  // then tried on, and the call that opens the handle.
  struct Holder {
    const char* name;
    const char* member;
    std::function<zuv_status(zuv_dataset**)> open;
  };
  const Holder holders[] = {
      {"a reader", "OPEN", [&](zuv_dataset** d) { return zuv_read(library_, "OPEN", d); }},
      {"an updater", "OPEN", [&](zuv_dataset** d) { return zuv_update(library_, "OPEN", d); }},
      {"a writer of its new version", "OPEN",
       [&](zuv_dataset** d) { return zuv_create(library_, "OPEN", nullptr, kColumn, 1, d); }},
      {"a writer of a new member", "NEW",
       [&](zuv_dataset** d) { return zuv_create(library_, "NEW", nullptr, kColumn, 1, d); }},
  };
  // Each round closes its handle without a commit, so the next one again finds OPEN in its first
  // version and no member NEW.
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    zuv_dataset* held = nullptr;
    ASSERT_EQ(holder.open(&held), ZUV_OK) << zuv_errmsg(library_);
    // Starts null and must stay null: a refused create gives out no handle.
    zuv_dataset* second = nullptr;
    EXPECT_EQ(zuv_create(library_, holder.member, nullptr, kColumn, 1, &second), ZUV_IN_USE);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(std::string(zuv_errmsg(library_)).find("open"), std::string::npos);
    // Remove and rename are tried only on OPEN. NEW is not a member until its writer commits, so
    // there is nothing yet to remove or rename.
    if (std::string(holder.member) == "OPEN") {
      EXPECT_EQ(zuv_remove(library_, "OPEN"), ZUV_IN_USE);
      EXPECT_EQ(zuv_rename(library_, "OPEN", "MOVED"), ZUV_IN_USE);
    }
    ASSERT_EQ(zuv_close_dataset(held), ZUV_OK);  // a writer is abandoned
    zuv_dataset* reader = nullptr;
    ASSERT_EQ(zuv_read(library_, "OPEN", &reader), ZUV_OK);
    // The abandoned writers had appended no row, so a first row that can be read already shows
    // that the old version was not replaced.
    EXPECT_EQ(zuv_next(reader), ZUV_OK);
    EXPECT_EQ(id_at(reader), 1);  // the old version, whole
    ASSERT_EQ(zuv_close_dataset(reader), ZUV_OK);
  }
  // With all handles closed, the same three calls that were refused above now succeed. The commit
  // also shows that a data set without rows may be stored.
  zuv_dataset* writer = nullptr;
  ASSERT_EQ(zuv_create(library_, "OPEN", nullptr, kColumn, 1, &writer), ZUV_OK);
  ASSERT_EQ(zuv_commit(writer), ZUV_OK);
  ASSERT_EQ(zuv_rename(library_, "OPEN", "MOVED"), ZUV_OK);
  ASSERT_EQ(zuv_remove(library_, "MOVED"), ZUV_OK);
}

// ---- misuse ------------------------------------------------------------------

struct Misuse {
  // Printed when the case fails, since all cases run through the same loop.
  const char* name;
  // Gets the fixture's library, a reader of NUMBERS that has read no row yet, and a writer of NEW
  // with the one numeric column A. Both data set handles are opened anew for each case.
  std::function<zuv_status(zuv_library*, zuv_dataset* reader, zuv_dataset* writer)> call;
  zuv_status expected;
};

TEST_F(ZuvApiTest, EveryMisuseAnswersAStatus) {
  create_numbers("NUMBERS", 5);
  static const zuv_column kOne[] = {{"A", ZUV_NUMERIC, 8, nullptr, nullptr}};
  const zuv_column bad_name[] = {{"1A", ZUV_NUMERIC, 8, nullptr, nullptr}};
  const zuv_column bad_length[] = {{"A", ZUV_NUMERIC, 9, nullptr, nullptr}};
  const zuv_column bad_type[] = {{"A", 7, 8, nullptr, nullptr}};
  const std::string forty_one(41, 'x');
  const zuv_column long_label[] = {{"A", ZUV_NUMERIC, 8, forty_one.c_str(), nullptr}};
  // "A" and "a" count as the same name, so the second column is refused.
  const zuv_column twice[] = {{"A", ZUV_NUMERIC, 8, nullptr, nullptr},
                              {"a", ZUV_NUMERIC, 8, nullptr, nullptr}};
  // The two columns make a row of 33000 bytes, which is more than a row may hold.
  const zuv_column wide[] = {{"A", ZUV_TEXT, 30000, nullptr, nullptr},
                             {"B", ZUV_TEXT, 3000, nullptr, nullptr}};
  const zuv_column no_name[] = {{nullptr, ZUV_NUMERIC, 8, nullptr, nullptr}};
  const zuv_column bad_format[] = {{"A", ZUV_NUMERIC, 8, nullptr, "12BEST"}};
  // The cases store through these variables, which the lambdas capture by reference. They must
  // therefore live until the loop below has run.
  zuv_dataset* out = nullptr;
  int integer = 0;
  double number = 0;
  double numbers[2] = {};
  const char* text = nullptr;
  int64_t row = 0;
  zuv_locator locator = 0;
  zuv_info info = {};
  zuv_column column = {};
  // Each case has its own reader and writer, but library_ is shared. "list name before a list"
  // relies on no earlier case having listed successfully: after a zuv_list that answers ZUV_OK,
  // index 0 would name NUMBERS. A case added before it must keep to that.
  const std::vector<Misuse> cases = {
      {"open without a place", [&](auto, auto, auto) { return zuv_open(nullptr, nullptr); },
       ZUV_MISUSE},
      {"close a NULL session", [&](auto, auto, auto) { return zuv_close(nullptr); }, ZUV_MISUSE},
      {"a library as a session",
       [&](zuv_library* l, auto, auto) { return zuv_close(reinterpret_cast<zuv_session*>(l)); },
       ZUV_MISUSE},
      {"a made-up handle",
       [&](auto, auto, auto) { return zuv_next(reinterpret_cast<zuv_dataset*>(0x12345)); },
       ZUV_MISUSE},
      {"library with a NULL directory",
       [&](auto, auto, auto) { return zuv_library_open(session_, nullptr, 0, nullptr); },
       ZUV_MISUSE},
      {"library that does not exist",
       [&](auto, auto, auto) {
         zuv_library* library = nullptr;
         return zuv_library_open(session_, (directory_ + "/absent").c_str(), 0, &library);
       },
       ZUV_NOT_FOUND},
      {"list without a count", [&](zuv_library* l, auto, auto) { return zuv_list(l, nullptr); },
       ZUV_MISUSE},
      {"list name before a list",
       [&](zuv_library* l, auto, auto) { return zuv_list_name(l, 0, &text); }, ZUV_NOT_FOUND},
      {"exists of a NULL name",
       [&](zuv_library* l, auto, auto) { return zuv_exists(l, nullptr, &integer); }, ZUV_INVALID},
      {"remove an absent member",
       [&](zuv_library* l, auto, auto) { return zuv_remove(l, "ABSENT"); }, ZUV_NOT_FOUND},
      {"remove a bad name", [&](zuv_library* l, auto, auto) { return zuv_remove(l, "a/b"); },
       ZUV_INVALID},
      {"rename an absent member",
       [&](zuv_library* l, auto, auto) { return zuv_rename(l, "ABSENT", "OTHER"); }, ZUV_NOT_FOUND},
      {"read an absent member",
       [&](zuv_library* l, auto, auto) { return zuv_read(l, "ABSENT", &out); }, ZUV_NOT_FOUND},
      {"read without a place",
       [&](zuv_library* l, auto, auto) { return zuv_read(l, "NUMBERS", nullptr); }, ZUV_MISUSE},
      {"describe into NULL",
       [&](zuv_library* l, auto, auto) { return zuv_describe(l, "NUMBERS", nullptr); }, ZUV_MISUSE},
      {"create with NULL columns",
       [&](zuv_library* l, auto, auto) { return zuv_create(l, "NEW", nullptr, nullptr, 1, &out); },
       ZUV_MISUSE},
      {"create with no columns",
       [&](zuv_library* l, auto, auto) { return zuv_create(l, "NEW", nullptr, kOne, 0, &out); },
       ZUV_INVALID},
      {"create with a bad column name",
       [&](zuv_library* l, auto, auto) { return zuv_create(l, "NEW", nullptr, bad_name, 1, &out); },
       ZUV_INVALID},
      {"create with a NULL column name",
       [&](zuv_library* l, auto, auto) { return zuv_create(l, "NEW", nullptr, no_name, 1, &out); },
       ZUV_INVALID},
      {"create with a 9-byte number",
       [&](zuv_library* l, auto, auto) {
         return zuv_create(l, "NEW", nullptr, bad_length, 1, &out);
       },
       ZUV_INVALID},
      {"create with an unknown type",
       [&](zuv_library* l, auto, auto) { return zuv_create(l, "NEW", nullptr, bad_type, 1, &out); },
       ZUV_INVALID},
      {"create with a 41-byte label",
       [&](zuv_library* l, auto, auto) {
         return zuv_create(l, "NEW", nullptr, long_label, 1, &out);
       },
       ZUV_INVALID},
      {"create with a name twice",
       [&](zuv_library* l, auto, auto) { return zuv_create(l, "NEW", nullptr, twice, 2, &out); },
       ZUV_INVALID},
      {"create a row too wide",
       [&](zuv_library* l, auto, auto) { return zuv_create(l, "NEW", nullptr, wide, 2, &out); },
       ZUV_INVALID},
      {"create with a bad format",
       [&](zuv_library* l, auto, auto) {
         return zuv_create(l, "NEW", nullptr, bad_format, 1, &out);
       },
       ZUV_INVALID},
      {"create with a 41-byte data set label",
       [&](zuv_library* l, auto, auto) {
         return zuv_create(l, "NEW", forty_one.c_str(), kOne, 1, &out);
       },
       ZUV_INVALID},
      {"get before a read",
       [&](auto, zuv_dataset* r, auto) { return zuv_get_double(r, 0, &number); }, ZUV_MISUSE},
      {"row number before a read",
       [&](auto, zuv_dataset* r, auto) { return zuv_row_number(r, &row); }, ZUV_MISUSE},
      {"locate before a read", [&](auto, zuv_dataset* r, auto) { return zuv_locate(r, &locator); },
       ZUV_MISUSE},
      {"read row 0", [&](auto, zuv_dataset* r, auto) { return zuv_read_number(r, 0); },
       ZUV_INVALID},
      {"read a locator never given",
       [&](auto, zuv_dataset* r, auto) { return zuv_read_locator(r, -5); }, ZUV_INVALID},
      {"get a column past the last",
       [&](auto, zuv_dataset* r, auto) {
         // The row is read first so that the call gets as far as checking the column. Without a
         // current row the answer would be ZUV_MISUSE, as in "get before a read". NUMBERS has
         // columns 0 and 1, so 2 is the first index past the end.
         zuv_read_number(r, 1);
         return zuv_get_double(r, 2, &number);
       },
       ZUV_NOT_FOUND},
      {"get text of a number",
       [&](auto, zuv_dataset* r, auto) {
         // A current row is needed here too, so that the type of column 0, a number, is what the
         // call refuses.
         zuv_read_number(r, 1);
         return zuv_get_text(r, 0, &text);
       },
       ZUV_INVALID},
      {"get into NULL", [&](auto, zuv_dataset* r, auto) { return zuv_get_double(r, 0, nullptr); },
       ZUV_MISUSE},
      {"set on a reader", [&](auto, zuv_dataset* r, auto) { return zuv_set_double(r, 0, 1); },
       ZUV_MISUSE},
      {"append to a reader", [&](auto, zuv_dataset* r, auto) { return zuv_append(r); }, ZUV_MISUSE},
      {"rewrite on a reader", [&](auto, zuv_dataset* r, auto) { return zuv_rewrite(r); },
       ZUV_MISUSE},
      {"delete on a reader", [&](auto, zuv_dataset* r, auto) { return zuv_delete(r); }, ZUV_MISUSE},
      {"commit a reader", [&](auto, zuv_dataset* r, auto) { return zuv_commit(r); }, ZUV_MISUSE},
      {"column of a negative index",
       [&](auto, zuv_dataset* r, auto) { return zuv_column_at(r, -1, &column); }, ZUV_NOT_FOUND},
      {"column index of an absent name",
       [&](auto, zuv_dataset* r, auto) { return zuv_column_index(r, "NOPE", &integer); },
       ZUV_NOT_FOUND},
      {"info of a writer", [&](auto, auto, zuv_dataset* w) { return zuv_info_of(w, &info); },
       ZUV_MISUSE},
      {"next on a writer", [&](auto, auto, zuv_dataset* w) { return zuv_next(w); }, ZUV_MISUSE},
      {"text on a number", [&](auto, auto, zuv_dataset* w) { return zuv_set_text(w, 0, "x", 1); },
       ZUV_INVALID},
      {"NULL text", [&](auto, auto, zuv_dataset* w) { return zuv_set_text(w, 0, nullptr, 0); },
       ZUV_MISUSE},
      {"set a column past the last",
       [&](auto, auto, zuv_dataset* w) { return zuv_set_double(w, 1, 0); }, ZUV_NOT_FOUND},
      {"rewrite on a writer", [&](auto, auto, zuv_dataset* w) { return zuv_rewrite(w); },
       ZUV_MISUSE},
      {"numbers across a text column",
       [&](auto, zuv_dataset* r, auto) {
         // The run of 2 from column 0 takes in WORD, which is text, so the whole run is refused
         // with a row current.
         zuv_read_number(r, 1);
         return zuv_get_doubles(r, 0, 2, numbers);
       },
       ZUV_INVALID},
      {"numbers past the last column",
       [&](auto, auto, zuv_dataset* w) { return zuv_set_doubles(w, 0, 2, numbers); },
       ZUV_NOT_FOUND},
      {"no numbers", [&](auto, auto, zuv_dataset* w) { return zuv_set_doubles(w, 0, 0, numbers); },
       ZUV_INVALID},
      {"numbers from NULL",
       [&](auto, auto, zuv_dataset* w) { return zuv_set_doubles(w, 0, 1, nullptr); }, ZUV_MISUSE},
      {"numbers before a read",
       [&](auto, zuv_dataset* r, auto) { return zuv_get_doubles(r, 0, 1, numbers); }, ZUV_MISUSE},
      {"a block of rows to a reader",
       [&](auto, zuv_dataset* r, auto) { return zuv_append_doubles(r, 0, 1, numbers, 1); },
       ZUV_MISUSE},
      {"a block of no rows",
       [&](auto, auto, zuv_dataset* w) { return zuv_append_doubles(w, 0, 1, numbers, 0); },
       ZUV_INVALID},
      {"a block of rows from a writer",
       [&](auto, auto, zuv_dataset* w) { return zuv_next_doubles(w, 0, 1, numbers, 1, &row); },
       ZUV_MISUSE},
      {"a block of rows without a count",
       [&](auto, zuv_dataset* r, auto) { return zuv_next_doubles(r, 0, 1, numbers, 1, nullptr); },
       ZUV_MISUSE},
  };
  for (const Misuse& c : cases) {
    zuv_dataset* reader = nullptr;
    zuv_dataset* writer = nullptr;
    ASSERT_EQ(zuv_read(library_, "NUMBERS", &reader), ZUV_OK);
    // This writer holds NEW while the case runs, and a second writer of NEW would be refused with
    // ZUV_IN_USE. The create cases expect ZUV_INVALID or ZUV_MISUSE instead, so bad arguments must
    // be found before the name is checked for being open.
    ASSERT_EQ(zuv_create(library_, "NEW", nullptr, kOne, 1, &writer), ZUV_OK)
        << zuv_errmsg(library_);
    out = nullptr;
    EXPECT_EQ(c.call(library_, reader, writer), c.expected)
        << c.name << ": " << zuv_errmsg(library_) << " / " << zuv_errmsg(reader);
    // Whatever the case called, no failed call may leave a handle behind in its output.
    EXPECT_EQ(out, nullptr) << c.name;
    // Both handles must still close normally after the misuse. Closing the writer abandons NEW,
    // which lets the next round create it again.
    EXPECT_EQ(zuv_close_dataset(reader), ZUV_OK) << c.name;
    EXPECT_EQ(zuv_close_dataset(writer), ZUV_OK) << c.name;
  }
  // Nothing was created, and NUMBERS is as it was.
  int exists = 1;
  ASSERT_EQ(zuv_exists(library_, "NEW", &exists), ZUV_OK);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(info_of("NUMBERS").rows, 5);
}

TEST_F(ZuvApiTest, AHandleUsedAfterItsCloseAnswersMisuse) {
  create_numbers("NUMBERS", 2);
  zuv_dataset* reader = nullptr;
  ASSERT_EQ(zuv_read(library_, "NUMBERS", &reader), ZUV_OK);
  ASSERT_EQ(zuv_close_dataset(reader), ZUV_OK);
  EXPECT_EQ(zuv_next(reader), ZUV_MISUSE);
  EXPECT_EQ(zuv_close_dataset(reader), ZUV_MISUSE);
  // A closed handle has no message of its own left, so zuv_errmsg answers this fixed text.
  EXPECT_STREQ(zuv_errmsg(reader), "not an open zuv handle");
  // A new handle does not take the closed one's number.
  zuv_dataset* again = nullptr;
  ASSERT_EQ(zuv_read(library_, "NUMBERS", &again), ZUV_OK);
  // If handles were used again, the stale `reader` would now read through the new one, and its
  // misuse would go unnoticed.
  EXPECT_NE(again, reader);
  EXPECT_EQ(zuv_next(reader), ZUV_MISUSE);
  ASSERT_EQ(zuv_library_close(library_), ZUV_OK);
  EXPECT_EQ(zuv_list(library_, nullptr), ZUV_MISUSE);
  EXPECT_EQ(zuv_next(again), ZUV_OK);  // a data set outlives its library's handle
  ASSERT_EQ(zuv_close_dataset(again), ZUV_OK);
  ASSERT_EQ(zuv_close(session_), ZUV_OK);
  EXPECT_EQ(zuv_close(session_), ZUV_MISUSE);
  EXPECT_EQ(zuv_library_open(session_, directory_.c_str(), 0, &library_), ZUV_MISUSE);
  // The session is closed for good, so TearDown must not close it again.
  session_ = nullptr;
}

// ---- closing a session with data sets open ------------------------------------

TEST_F(ZuvApiTest, ClosingTheSessionAbandonsWritersAndClosesUpdaters) {
  create_numbers("KEPT", 3);
  create_numbers("GROWN", 3);
  static const zuv_column kOne[] = {{"A", ZUV_NUMERIC, 8, nullptr, nullptr}};
  zuv_dataset* writer = nullptr;
  // The new version of KEPT has one column, the stored one has two. The column count below
  // therefore tells which version is there.
  ASSERT_EQ(zuv_create(library_, "KEPT", nullptr, kOne, 1, &writer), ZUV_OK);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(zuv_append(writer), ZUV_OK);
  zuv_dataset* updater = nullptr;
  ASSERT_EQ(zuv_update(library_, "GROWN", &updater), ZUV_OK);
  // An updater can append as well. These rows go into GROWN itself and need no commit, unlike the
  // writer's 50 rows.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(zuv_append(updater), ZUV_OK) << zuv_errmsg(updater);
  ASSERT_EQ(zuv_read_number(updater, 1), ZUV_OK);
  ASSERT_EQ(zuv_delete(updater), ZUV_OK);

  // The session does close, but the status reports that data sets were still open in it.
  EXPECT_EQ(zuv_close(session_), ZUV_CLOSED_OPEN);
  EXPECT_EQ(zuv_append(writer), ZUV_MISUSE);
  EXPECT_EQ(zuv_append(updater), ZUV_MISUSE);
  // Gives TearDown a session to close. The library handle has to be opened again with it, as the
  // old one belonged to the closed session.
  ASSERT_EQ(zuv_open(ZUV_TEST_ENGINE, &session_), ZUV_OK);
  ASSERT_EQ(zuv_library_open(session_, directory_.c_str(), 0, &library_), ZUV_OK);
  const zuv_info kept = info_of("KEPT");
  EXPECT_EQ(kept.rows, 3);
  EXPECT_EQ(kept.columns, 2);
  const zuv_info grown = info_of("GROWN");
  // The 3 first rows and the 50 appended ones are all kept, and the deleted row 1 is still counted
  // among the 53.
  EXPECT_EQ(grown.rows, 53);
  EXPECT_EQ(grown.deleted, 1);
  int count = 0;
  ASSERT_EQ(zuv_list(library_, &count), ZUV_OK);
  EXPECT_EQ(count, 2);  // no temporary file left listed
}

// ---- one engine in a process -------------------------------------------------

// Every session runs the process's one engine library, whatever the spelling
// of its path (NULL: the one that runs), and so do the language packages:
// the client layer's session of the process is the one zuv.h uses.
TEST_F(ZuvApiTest, EverySessionRunsTheOneEngineOfTheProcess) {
  const std::filesystem::path engine = ZUV_TEST_ENGINE;
  // Puts "/./" before the file name: another spelling that leads to the same file.
  const std::string respelled = (engine.parent_path() / "." / engine.filename()).string();
  zuv_session* second = nullptr;
  ASSERT_EQ(zuv_open(respelled.c_str(), &second), ZUV_OK) << zuv_errmsg(nullptr);
  zuv_session* any = nullptr;
  ASSERT_EQ(zuv_open(nullptr, &any), ZUV_OK) << zuv_errmsg(nullptr);  // the one that runs
  EXPECT_EQ(zuv_close(any), ZUV_OK);
  zuv_session* other = nullptr;
  // Refused because another engine already runs in the process. The text searched for below makes
  // sure that this is the reason, as a mere ZUV_MISUSE could have others.
  EXPECT_EQ(zuv_open((directory_ + "/other-engine").c_str(), &other), ZUV_MISUSE);
  EXPECT_EQ(other, nullptr);
  EXPECT_NE(std::string(zuv_errmsg(nullptr)).find("the same engine library"), std::string::npos);

  create_numbers("NUMBERS", 2);
  zuv_dataset* reader = nullptr;
  ASSERT_EQ(zuv_read(library_, "NUMBERS", &reader), ZUV_OK);
  // Stays ST_OK if the removal throws nothing, and then the status check below fails.
  StatusCode refused = ST_OK;
  try {
    // Lives only inside the try block, so the client layer's access ends before the sessions are
    // closed below.
    zuvclient::EngineAccess access;
    zuvclient::remove_data_set(access.library(directory_), {"NUMBERS", zuvclient::kDataType});
  } catch (const zuvclient::ClientError& error) {
    refused = error.engine_status();
  }
  // The reader was opened through zuv.h and the removal came through the client layer. It can be
  // refused as in use only if both see the same open members.
  EXPECT_TRUE(same_status(refused, ST_MEMBER_IN_USE)) << refused;
  ASSERT_EQ(zuv_close_dataset(reader), ZUV_OK);
  EXPECT_EQ(zuv_close(second), ZUV_OK);
  EXPECT_EQ(info_of("NUMBERS").rows, 2);
}

// ---- threads -------------------------------------------------------------------

// Each thread writes its own data set, reads it back by number and in
// order, and updates it, many times over.
void churn(zuv_library* library, int thread, int rounds, std::vector<std::string>* problems) {
  static const zuv_column kColumns[] = {{"N", ZUV_NUMERIC, 8, nullptr, nullptr},
                                        {"T", ZUV_TEXT, 16, nullptr, nullptr}};
  const std::string name = "T" + std::to_string(thread);
  // Records a failure with the thread's name and returns whether the status was the wanted one, so
  // the caller can stop where going on makes no sense. Calls that end their handle pass null for
  // the message. Each thread has its own list of problems, so no lock is needed.
  auto check = [&](zuv_status status, zuv_status wanted, const char* what, const void* handle) {
    if (status != wanted) {
      problems->push_back(name + " " + what + ": " + zuv_status_name(status) + " " +
                          zuv_errmsg(handle));
    }
    return status == wanted;
  };
  // From the second round on, the create replaces the data set of the round before. That works
  // only because each round closes its updater and reader, since an open member is not replaced.
  for (int round = 0; round < rounds; ++round) {
    zuv_dataset* writer = nullptr;
    if (!check(zuv_create(library, name.c_str(), nullptr, kColumns, 2, &writer), ZUV_OK, "create",
               library)) {
      return;
    }
    for (int i = 1; i <= 200; ++i) {
      // The statuses of the two sets are not checked here; a lost value shows later in the sum or
      // in the text comparison.
      zuv_set_double(writer, 0, i + round);
      zuv_set_text(writer, 1, name.c_str(), -1);
      if (!check(zuv_append(writer), ZUV_OK, "append", writer)) return;
    }
    if (!check(zuv_commit(writer), ZUV_OK, "commit", nullptr)) return;
    zuv_dataset* updater = nullptr;
    if (!check(zuv_update(library, name.c_str(), &updater), ZUV_OK, "update", library)) return;
    check(zuv_read_number(updater, 100), ZUV_OK, "read 100", updater);
    double value = 0;
    zuv_get_double(updater, 0, &value);
    // Row i was written as i + round, so row 100 holds 103 in round 3. It is set to -1 next.
    if (value != 100 + round) problems->push_back(name + ": row 100 holds another value");
    zuv_set_double(updater, 0, -1);
    check(zuv_rewrite(updater), ZUV_OK, "rewrite", updater);
    check(zuv_close_dataset(updater), ZUV_OK, "close the updater", nullptr);
    zuv_dataset* reader = nullptr;
    if (!check(zuv_read(library, name.c_str(), &reader), ZUV_OK, "read", library)) return;
    double sum = 0;
    while (zuv_next(reader) == ZUV_OK) {
      zuv_get_double(reader, 0, &value);
      sum += value;
      const char* text = nullptr;
      zuv_get_text(reader, 1, &text);
      // Each row carries the name of the thread that wrote it, so rows mixed up between threads
      // show even where their numbers agree.
      if (name != text) problems->push_back(name + ": a row of another thread");
    }
    // The 200 rows add up to 20100 + 200 * round; row 100 then loses its 100 + round and counts as
    // -1. Round 0 gives 19999, round 3 gives 20596. A read that stops early also shows here, as
    // the loop above ends on any status but ZUV_OK.
    if (sum != 200.0 * 201 / 2 + 200.0 * round - 100 - round - 1) {
      problems->push_back(name + ": the sum differs");
    }
    check(zuv_close_dataset(reader), ZUV_OK, "close the reader", nullptr);
  }
}

constexpr int kThreads = 8;
constexpr int kRounds = 10;

TEST_F(ZuvApiTest, EightThreadsShareOneSession) {
  // Sized before the first thread starts and never resized, so the pointers handed to the threads
  // stay valid.
  std::vector<std::vector<std::string>> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(churn, library_, t, kRounds, &problems[static_cast<size_t>(t)]);
  }
  // The lists may be read only after every thread has ended, as nothing else orders the threads'
  // writes before these reads.
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : problems) {
    for (const std::string& problem : list) ADD_FAILURE() << problem;
  }
}

TEST_F(ZuvApiTest, EightThreadsEachWithItsOwnSession) {
  std::vector<std::vector<std::string>> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run. The
    // rest is captured by reference and outlives the joins below.
    threads.emplace_back([&, t] {
      std::vector<std::string>& mine = problems[static_cast<size_t>(t)];
      zuv_session* session = nullptr;
      zuv_library* library = nullptr;
      // The library is opened only if the session was. All threads use the same directory, each
      // with its own data set in it.
      if (zuv_open(ZUV_TEST_ENGINE, &session) != ZUV_OK ||
          zuv_library_open(session, directory_.c_str(), 0, &library) != ZUV_OK) {
        mine.push_back("no session");
        return;
      }
      churn(library, t, kRounds, &mine);
      // If churn gave up early and left a data set open, the close answers ZUV_CLOSED_OPEN, so
      // "close" is then listed after the first problem.
      if (zuv_close(session) != ZUV_OK) mine.push_back("close");
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : problems) {
    for (const std::string& problem : list) ADD_FAILURE() << problem;
  }
}

}  // namespace
