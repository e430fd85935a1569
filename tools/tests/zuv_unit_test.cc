// Unit tests of the tool's own code: the CSV reader and writer, text
// encodings, the value encoding, number parsing and printing, the display
// formats, names and the option parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/dataset.h"
#include "client/encoding.h"
#include "client/errors.h"
#include "client/formats.h"
#include "client/naming.h"
#include "client/quoting.h"
#include "client/status_text.h"
#include "client/values.h"
#include "tools/zuv/args.h"
#include "tools/zuv/csv.h"
// The engine's own offset arithmetic, which the client's limit must agree with.
#include "dataset/observation_offsets.h"

namespace zuvtool {
namespace {

using namespace std::string_literals;

// Copies the fields into strings that the result owns. The read loops below hand one CsvRecord to
// next() again and again, so whatever is kept from a record has to be taken out before the next
// call.
std::vector<std::string> texts(const CsvRecord& record) {
  return std::vector<std::string>(record.fields.begin(), record.fields.end());
}

// Reads a text held in memory to its end and returns its records, header included, as the reader
// makes no difference between the header and the rest. A ClientError passes through to the caller,
// which malformed_message() relies on.
std::vector<std::vector<std::string>> read_all(const std::string& text,
                                               const CsvDialect& dialect = {}) {
  CsvReader reader(text, dialect);
  CsvRecord record;
  std::vector<std::vector<std::string>> records;
  while (reader.next(&record)) records.push_back(texts(record));
  return records;
}

// Returns the message of the error that reading the text raises, or an empty string when the text
// reads without one. A malformed text that the reader accepts by mistake therefore fails the
// comparison with the expected message, with no separate check for a throw.
std::string malformed_message(const std::string& text, const CsvDialect& dialect = {}) {
  try {
    read_all(text, dialect);
  } catch (const ClientError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::kBadData);
    return error.what();
  }
  return "";
}

using Records = std::vector<std::vector<std::string>>;

TEST(CsvReader, ReadsTheFormsOfRfc4180) {
  struct Case {
    const char* name;
    std::string text;
    Records expected;
  };
  // A delimiter separates fields, so n of them give n + 1 fields: the line ",," yields three empty
  // ones. An empty line counts as a record just when another record follows it. That is why "a,
  // empty, 1" gives three records, while the line breaks after the last "1" give none.
  const Case cases[] = {
      {"lf record ends", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"crlf record ends, none at the end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma, quote and newline",
       "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"two\nlines\",\n",
       {{"a", "b"}, {"x,y", "say \"hi\""}, {"two\nlines", ""}}},
      {"empty fields", ",\n,,\n", {{"", ""}, {"", "", ""}}},
      {"byte-order mark dropped", "\xEF\xBB\xBFname\nv\n", {{"name"}, {"v"}}},
      {"utf-8 passes through", "n\n\xC3\xA9t\xC3\xA9\n", {{"n"}, {"\xC3\xA9t\xC3\xA9"}}},
      {"trailing line breaks are no records", "a\n1\n\n\r\n", {{"a"}, {"1"}}},
      {"empty line inside is one empty field", "a\n\n1\n", {{"a"}, {""}, {"1"}}},
      {"quoted empty field", "a\n\"\"\n", {{"a"}, {""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.text), c.expected) << c.name;
}

TEST(CsvReader, MalformedFilesSayWhere) {
  EXPECT_EQ(malformed_message("a,b\n\"open,2\n3,4\n"),
            "malformed CSV at line 2, column 1: the quoted field that starts here is never "
            "closed");
  // The quote at column 3 closes the field, so the y at column 4 is the first character that has
  // no place there.
  EXPECT_EQ(malformed_message("a,b\n\"x\"y,2\n"),
            "malformed CSV at line 2, column 4: a character after the closing quote of a field; "
            "give --lenient-quotes to join such text to the field, as Python's csv module reads "
            "it");
  EXPECT_EQ(malformed_message("a,b\nx\"y,2\n"),
            "malformed CSV at line 2, column 2: a quote inside a field that is not quoted; give "
            "--lenient-quotes to keep such quotes as part of the field");
  // Without an escape in the dialect, the backslash at column 6 is text and the quote at column 7
  // closes the field, which leaves the n at column 8 as the fault. The backslash before that quote
  // is what selects the hint about --escape.
  EXPECT_EQ(malformed_message("s\n\"the \\\"north\\\" gate\"\n"),
            "malformed CSV at line 2, column 8: a character after the closing quote of a field, "
            "whose quote follows a backslash; if a backslash escapes the quote after it, give "
            "--escape '\\'");
  CsvDialect backslash;
  backslash.escape = '\\';
  // With the escape set, the last quote is taken as text, so nothing closes the field that opened
  // at column 1.
  EXPECT_EQ(malformed_message("\"ends in an escape\\\"\n", backslash),
            "malformed CSV at line 1, column 1: the quoted field that starts here is never "
            "closed");
  EXPECT_EQ(malformed_message("a\rb\n"),
            "malformed CSV at line 1, column 2: a carriage return that is not followed by a "
            "line feed");
}

// The dialects beyond the RFC, each read only when asked for, and refused
// with the option named when not.
TEST(CsvReader, ReadsTheDialectsAskedFor) {
  CsvDialect hash;
  hash.comment = '#';
  CsvDialect backslash;
  backslash.escape = '\\';
  CsvDialect lenient;
  lenient.lenient_quotes = true;
  CsvDialect pipe;
  pipe.delimiter = '|';
  struct Case {
    const char* name;
    std::string text;
    CsvDialect dialect;
    Records expected;
  };
  // A comment line yields no record, yet blank lines around it still count when a record follows:
  // a, blank, #c, blank, 1 gives four records. After the last record neither blanks nor comments
  // give one. In the lenient dialect the first closing quote ends the quoting and what follows is
  // kept as it stands, quotes included, so "a"b"c" becomes ab"c".
  const Case cases[] = {
      {"comments before and after the header",
       "# source\n#\na,b\n# note\n1,2\n#end",
       hash,
       {{"a", "b"}, {"1", "2"}}},
      {"a comment character inside a field or quotes is text",
       "a,#b\n\"#x\",2\n",
       hash,
       {{"a", "#b"}, {"#x", "2"}}},
      {"a comment between blank lines", "a\n\n#c\n\n1\n", hash, {{"a"}, {""}, {""}, {"1"}}},
      {"comments after the last record end the text", "a\n1\n\n# end\n\n", hash, {{"a"}, {"1"}}},
      {"a comment line with CRLF", "#c\r\na\r\n", hash, {{"a"}}},
      {"backslash escapes a quote",
       "s\n\"the \\\"north\\\" gate\"\n",
       backslash,
       {{"s"}, {"the \"north\" gate"}}},
      {"backslash escapes itself, a line break, a doubled quote still works",
       "\"a\\\\\",\"b\\\nc\",\"d\"\"e\"\n",
       backslash,
       {{"a\\", "b\nc", "d\"e"}}},
      {"no escape outside quotes", "a\\b,c\n", backslash, {{"a\\b", "c"}}},
      {"text after a closing quote joins the field",
       "\"Main St, Suite 5\"B,x\n",
       lenient,
       {{"Main St, Suite 5B", "x"}}},
      {"a quote inside an unquoted field is kept", "x\"y,\"z\"\"\"\n", lenient, {{"x\"y", "z\""}}},
      {"quotes after a closing quote are kept", "\"a\"b\"c\",d\n", lenient, {{"ab\"c\"", "d"}}},
      {"another delimiter", "a|b\n\"x|y\"|2\n", pipe, {{"a", "b"}, {"x|y", "2"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.text, c.dialect), c.expected) << c.name;

  CsvReader counted("#a\nx\"y,\"p\"q\n#b\n\"ok\",z\"\n", [] {
    CsvDialect both;
    both.comment = '#';
    both.lenient_quotes = true;
    return both;
  }());
  CsvRecord record;
  // The reader is drained before its counters are looked at, so that they cover the whole text.
  while (counted.next(&record)) {
  }
  EXPECT_EQ(counted.comment_lines().count, 2);
  EXPECT_EQ(counted.comment_lines().first_line, 1u);
  EXPECT_EQ(counted.lenient_fields().count, 3);
  EXPECT_EQ(counted.lenient_fields().first_line, 2u);
}

TEST(CsvReader, ChoosesTheDelimiterThatSplitsEveryLineAlike) {
  const CsvDialect plain;
  // The expected character is 0 when no delimiter fits. A delimiter qualifies by splitting each
  // complete line of the sample into the same number of fields, at least two. In "a,b;c;d" over
  // "1,2;3;4" the comma gives two fields and the semicolon three, so the semicolon wins. A last
  // line without a line break may be cut off in the middle, so its field count says nothing.
  const struct {
    const char* name;
    std::string sample;
    char expected;
  } cases[] = {
      {"semicolons", "a;b;c\n1;2,5;3\n", ';'},
      {"tabs", "a\tb\n1\t2\n", '\t'},
      {"pipes", "a|b\n1|2\n", '|'},
      {"colons", "a:b\n1:2\n", ':'},
      {"commas win a tie", "a,b;c\n1,2;3\n", ','},
      {"the widest split wins", "a,b;c;d\n1,2;3;4\n", ';'},
      {"a quoted delimiter does not count", "a;b\n\"x;y\";2\n", ';'},
      {"differing widths choose nothing", "a;b\n1;2;3\n", 0},
      {"one column chooses nothing", "a\n1\n", 0},
      {"the last line, cut, is left out", "a;b\n1;2\n3", ';'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_delimiter(c.sample, kDelimiterChoices, plain), c.expected) << c.name;
  }
  // The delimiter is settled while the reader is constructed: dialect() already gives the chosen
  // character before the first next().
  CsvDialect chosen;
  chosen.delimiter = kChooseDelimiter;
  CsvReader reader("x|y\n1|2\n", chosen);
  EXPECT_EQ(reader.dialect().delimiter, '|');
  CsvReader fallback("x\n1\n", chosen);
  EXPECT_EQ(fallback.dialect().delimiter, ',') << "nothing fits: the comma";
}

TEST(CsvReader, RecordsKnowTheirFirstLine) {
  CsvReader reader("h\n\"a\nb\"\nc\n");
  CsvRecord record;
  std::vector<size_t> lines;
  while (reader.next(&record)) lines.push_back(record.line);
  EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 4}));
}

TEST(CsvReader, BlankLinesAndOtherDelimiters) {
  // The braces set the first member of CsvDialect, the delimiter, and leave the others at their
  // defaults. With a tab as delimiter the lone comma in the last record is ordinary text.
  CsvReader reader("a\tb\n\n\"x\ty\"\t,\n", CsvDialect{'\t'});
  CsvRecord record;
  std::vector<std::pair<Records::value_type, bool>> read;
  while (reader.next(&record)) read.emplace_back(texts(record), record.blank);
  // A blank line and a quoted empty field both read as one empty string; the blank flag is what
  // tells a caller that the line held nothing.
  const std::vector<std::pair<Records::value_type, bool>> expected = {
      {{"a", "b"}, false}, {{""}, true}, {{"x\ty", ","}, false}};
  EXPECT_EQ(read, expected);
  // The difference shows at the end of a text: an empty last line would be dropped, but the line
  // with two quotes remains a record.
  EXPECT_EQ(read_all("a\n\"\"\n"), (Records{{"a"}, {""}})) << "a quoted empty field is no blank";
}

// A text read from a stream in pieces reads as the same text held in memory,
// wherever the piece boundaries fall: inside quoted fields, between CR and
// LF, inside "" and inside a UTF-8 character, and for a record larger than
// a piece.
TEST(CsvReader, StreamReadsAsMemory) {
  // The text opens with a byte-order mark, which the reader has to drop from a stream just as it
  // does from memory; otherwise the first header would differ.
  std::string text = "\xEF\xBB\xBFid,text,note\r\n";
  for (int i = 0; text.size() < 3 * (1u << 20); ++i) {
    // Each row holds a quoted line break, doubled quotes and a two-byte character. The 0 to 36
    // added letters and the mixed CRLF and LF ends vary the row length, so these constructs land
    // at many different offsets.
    text += std::to_string(i) + ",\"line one\nline \"\"two\"\"\",caf\xC3\xA9" +
            std::string(static_cast<size_t>(i % 37), 'x') + (i % 3 == 0 ? "\r\n" : "\n");
    // These empty lines lie between rows, so they read as records of one empty field and have to
    // appear in both readings.
    if (i % 1000 == 0) text += "\n";
    if (i == 20000) {  // a record longer than the reader's buffer
      // By this row the text is about 1 MB long. The quoted field adds 1 MiB of q, a doubled
      // quote, a line feed and 1.5 MiB of r, which passes the 3 MiB goal, so the loop ends here
      // and this is the last record.
      text +=
          "big,\"" + std::string(1 << 20, 'q') + "\"\"\n" + std::string(3 << 19, 'r') + "\",end\n";
    }
  }
  // The reading from memory is the reference, so this test shows that the two ways agree, while
  // the tests above show that the reading itself is right.
  const Records expected = read_all(text);
  for (size_t shift : {0, 1, 2, 3}) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string shifted = std::string(shift, 'z') + "\n" + text;
    ASSERT_EQ(std::fwrite(shifted.data(), 1, shifted.size(), file), shifted.size());
    std::rewind(file);
    // The seek skips the z's and the line feed put before the text. The reader must start at the
    // file's current position and not at offset 0, or the extra line would come out as a first
    // record.
    std::fseek(file, static_cast<long>(shift + 1), SEEK_SET);
    // The source holds a plain pointer to the checker, so the checker must outlive the reader that
    // uses it.
    ByteChecker checker(true);
    CsvSource source;
    source.in = file;
    source.checker = &checker;
    CsvReader reader(source, CsvDialect{});
    CsvRecord record;
    Records records;
    while (reader.next(&record)) records.push_back(texts(record));
    std::fclose(file);
    // The size is asserted first, so a lost or an extra record is reported as a count. The
    // comparison below reports just the shift, without printing the records.
    ASSERT_EQ(records.size(), expected.size()) << shift;
    EXPECT_TRUE(records == expected) << shift;
  }
}

TEST(CsvReader, BinaryAndBadUtf8InputSayWhere) {
  // Returns the message of the error, or an empty string when the whole input reads. The reader is
  // constructed inside the try because it may take in input, and so fail, before the first next().
  // The file is closed on both ways out.
  const auto message = [](const std::string& text, bool utf8) -> std::string {
    std::FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    ByteChecker checker(utf8);
    CsvSource source;
    source.in = file;
    source.name = "data.bin";
    source.checker = &checker;
    std::string what;
    try {
      CsvReader reader(source, CsvDialect{});
      CsvRecord record;
      while (reader.next(&record)) {
      }
    } catch (const ClientError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kBadData);
      what = error.what();
    }
    std::fclose(file);
    return what;
  };
  // The s suffix keeps the zero bytes, at which a plain C string would end. The literal is split
  // after \x7f because the E that follows is a hexadecimal digit and would be taken into the
  // escape. Offsets count from 0: 7F, E, L, F, 01, 01 fill 0 to 5, so the first zero byte is at 6.
  EXPECT_EQ(message("\x7f"
                    "ELF\x01\x01\x00\x00"s,
                    true),
            "'data.bin' is not a CSV file: it holds binary data (a zero byte at line 1, byte "
            "offset 6)");
  // The offset counts from the start of the file, not of the line: "name" and its line feed take 0
  // to 4, "caf" 5 to 7, and E9 is at 8. E9 announces a character of three bytes, and the line feed
  // after it breaks that; the message names the byte that began the character.
  EXPECT_EQ(message("name\ncaf\xE9\n", true),
            "the CSV file is not valid UTF-8 at line 2, byte offset 8; if it is in another "
            "encoding, give --encoding latin-1 or --encoding cp1252");
  EXPECT_EQ(message("name\ncaf\xE9\n", false), "") << "a single-byte encoding takes any byte";
  // Nothing after C3 shows that it is wrong, so this fault can be found just when the input ends.
  EXPECT_NE(message("a\n\xC3", true).find("line 2, byte offset 2"), std::string::npos)
      << "a character cut short by the end of the file";
}

// The most observations the client lets an import or a write store is
// where the engine's arithmetic stops appending: the last of them fits, the
// one after it does not.
TEST(DataSetLimits, MaxObservationsIsWhereTheEngineStopsAppending) {
  // The pairs include 32767, the largest value of the header's 16-bit fields, for the variable
  // count and for the record length, so the casts below lose nothing.
  const struct {
    size_t variables;
    int32_t record_length;
  } cases[] = {{1, 32767}, {4095, 32764}, {5, 102}, {32767, 4}, {1, 12}};
  for (const auto& c : cases) {
    // The header starts zeroed and gets the three fields set here; the first offset is derived
    // from the variable count, as more variables push the first observation further back.
    zuv::DataSetHeader header = {};
    header.variable_count = static_cast<int16_t>(c.variables);
    header.record_length = static_cast<int16_t>(c.record_length);
    header.first_obs_offset = zuv::first_observation_offset(static_cast<int32_t>(c.variables));
    // The count doubles as the number of the last observation, so the checks below sit on both
    // sides of the limit. A limit one too low would fail the second check, one too high the first.
    const int64_t fit = max_observations(c.variables, c.record_length);
    EXPECT_TRUE(zuv::observation_fits_at(header, zuv::observation_offset(header, fit)))
        << c.variables << " x " << c.record_length;
    EXPECT_FALSE(zuv::observation_fits_at(header, zuv::observation_offset(header, fit + 1)))
        << c.variables << " x " << c.record_length;
  }
  // 5 variables of 102-byte observations: the 21,053,756th failed to append.
  EXPECT_EQ(max_observations(5, 102), 21053755);
}

// Writes the records to a temporary file and returns its exact bytes. The file from tmpfile() is
// open in binary mode, so the line ends come back as the writer put them.
std::string written(const std::vector<std::vector<std::string>>& records) {
  std::FILE* file = std::tmpfile();
  CsvWriter writer(file);
  for (const auto& record : records) writer.write(record);
  // The flush has to come before ftell(), whose position serves as the length of the text; bytes
  // still held by the writer would be missing from it.
  EXPECT_TRUE(writer.flush());
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
  return text;
}

TEST(CsvWriter, QuotesOnlyWhereNeededAndReadsBack) {
  const Records records = {{"plain", "with,comma", "with \"quote\"", "two\nlines", ""},
                           {""},
                           {"\xC3\xA9", " spaced ", "cr\r\nlf", "x", "y"}};
  const std::string text = written(records);
  // The first CRLF is the end of the first record, because the line break inside its "two, lines"
  // field is a bare line feed. The empty field at its end needs no quotes, as the comma before it
  // already shows that it is there.
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "plain,\"with,comma\",\"with \"\"quote\"\"\",\"two\nlines\",");
  // Without the quotes this record would be an empty line, which the reader marks as blank and
  // drops at the end of a text.
  EXPECT_NE(text.find("\r\n\"\"\r\n"), std::string::npos) << "a lone empty field is quoted";
  EXPECT_EQ(read_all(text), records);
}

TEST(Encodings, Utf8CheckFindsTheFirstFaultInAnySplit) {
  struct Case {
    const char* name;
    std::string text;
    ByteChecker::Fault fault;
    uint64_t offset;
    uint64_t line;
  };
  const Case cases[] = {
      {"ascii", "plain\ntext", ByteChecker::Fault::kNone, 0, 0},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       ByteChecker::Fault::kNone, 0, 0},
      {"latin-1 e acute", "ab\ncd\n\xE9t\xE9", ByteChecker::Fault::kInvalidUtf8, 6, 3},
      {"lone continuation", "x\x80", ByteChecker::Fault::kInvalidUtf8, 1, 1},
      {"overlong slash", "\xC0\xAF", ByteChecker::Fault::kInvalidUtf8, 0, 1},
      {"overlong three bytes", "\xE0\x80\xAF", ByteChecker::Fault::kInvalidUtf8, 0, 1},
      {"surrogate", "\n\xED\xA0\x80", ByteChecker::Fault::kInvalidUtf8, 1, 2},
      {"above U+10FFFF", "\xF4\x90\x80\x80", ByteChecker::Fault::kInvalidUtf8, 0, 1},
      {"cut short", "ok\xE2\x82", ByteChecker::Fault::kInvalidUtf8, 2, 1},
      {"interrupted by a line feed", "\xE2\n\x82", ByteChecker::Fault::kInvalidUtf8, 0, 1},
      {"zero byte", "0123456789\n0123456789\0"s, ByteChecker::Fault::kZeroByte, 21, 2},
  };
  for (const Case& c : cases) {
    // Each text is cut at every position, both ends included, so either piece may be empty and a
    // character may be divided between two calls. The checker has to carry its state from one call
    // to the next and report the same fault wherever the cut lies.
    for (size_t split = 0; split <= c.text.size(); ++split) {
      ByteChecker checker(true);
      // The number of the line on which the byte at this position lies: one more than the line
      // feeds before it. The checker is told this number for the start of each piece.
      const auto lines = [&](size_t end) {
        return 1 + static_cast<uint64_t>(std::count(c.text.begin(), c.text.begin() + end, '\n'));
      };
      // The order matters: finish() comes last, since it is what turns a character still open at
      // the end into a fault. The chain stops at the first false, so nothing is fed to a checker
      // that has already found its fault.
      const bool ok = checker.check(c.text.data(), split, 1) &&
                      checker.check(c.text.data() + split, c.text.size() - split, lines(split)) &&
                      checker.finish(lines(c.text.size()));
      EXPECT_EQ(ok, c.fault == ByteChecker::Fault::kNone) << c.name << " split " << split;
      EXPECT_EQ(checker.fault(), c.fault) << c.name << " split " << split;
      if (c.fault == ByteChecker::Fault::kNone) continue;
      EXPECT_EQ(checker.fault_offset(), c.offset) << c.name << " split " << split;
      EXPECT_EQ(checker.fault_line(), c.line) << c.name << " split " << split;
    }
  }
}

TEST(Encodings, SingleByteTextBecomesUtf8) {
  const auto utf8 = [](const std::string& text, Encoding encoding) {
    std::string out;
    append_as_utf8(text, encoding, &out);
    return out;
  };
  // In Latin-1 a byte is its own code point, so E9 becomes C3 A9. Windows-1252 differs from 80 to
  // 9F, where 80 is the euro sign and takes three bytes in UTF-8.
  EXPECT_EQ(utf8("caf\xE9 \xFF", Encoding::kLatin1), "caf\xC3\xA9 \xC3\xBF");
  EXPECT_EQ(utf8("\x80\x96\x9F", Encoding::kCp1252), "\xE2\x82\xAC\xE2\x80\x93\xC5\xB8");
  EXPECT_EQ(utf8("\x80", Encoding::kLatin1), "\xC2\x80");
  EXPECT_EQ(utf8("\x81\x9D", Encoding::kCp1252), "\xC2\x81\xC2\x9D") << "undefined: kept as C1";
  // A lone E9 is not valid UTF-8 and still comes out unchanged: this function converts and does
  // not check. Checking is the work of ByteChecker.
  EXPECT_EQ(utf8("\xE9", Encoding::kUtf8), "\xE9") << "utf-8 passes through";
  EXPECT_TRUE(is_valid_utf8(utf8(std::string("\x80\x81\xA0\xFF"), Encoding::kCp1252)));

  EXPECT_EQ(encoding_argument("UTF-8"), Encoding::kUtf8);
  EXPECT_EQ(encoding_argument("latin1"), Encoding::kLatin1);
  EXPECT_EQ(encoding_argument("windows-1252"), Encoding::kCp1252);
  EXPECT_THROW(encoding_argument("ebcdic"), ClientError);
}

TEST(Encodings, Utf8PrefixEndsOnACharacter) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // a b e-acute euro: 7 bytes
  // Indexed by the byte limit. At 3 the e-acute, bytes 2 and 3, would be halved, so the prefix
  // stays at 2; at 5 and 6 the euro sign does not fit and it stays at 4. The last entry is a limit
  // beyond the text, which gives its full length of 7.
  const size_t expected[] = {0, 1, 2, 2, 4, 4, 4, 7, 7};
  for (size_t max = 0; max < std::size(expected); ++max) {
    EXPECT_EQ(utf8_prefix_length(text, max), expected[max]) << max;
  }
}

TEST(Numbers, ParseOnlyPlainFiniteNumbers) {
  struct Case {
    const char* text;
    bool accepted;
    double value;
  };
  // The whole text must be a number, so blanks, a plus sign, thousands separators and trailing
  // letters are refused. Many digits are no obstacle, as the value is rounded, but 1e400 exceeds
  // the range of a double and is refused instead of becoming infinite. The value column is a
  // filler for refused texts.
  const Case cases[] = {
      {"0", true, 0},
      {"-12", true, -12},
      {"3.25", true, 3.25},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"1e3", true, 1000},
      {"-2.5E-2", true, -0.025},
      {"", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1,000", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"0x10", false, 0},
      {"1e", false, 0},
      {"12345678901234567890", true, 1.2345678901234567e19},
      {"-000000000000000000.5", true, -0.5},
      {"1e400", false, 0},
      {"12abc", false, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_number(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
    if (parsed && c.accepted) {
      EXPECT_EQ(*parsed, c.value) << c.text;
    }
  }
}

// Short numbers take a direct conversion; it must agree bit for bit with the
// correctly rounded one, on every build (32-bit x86 computes in extended
// precision).
TEST(Numbers, DirectConversionIsCorrectlyRounded) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated. The
  // multiplication wraps modulo 2^64, which is defined for unsigned integers.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto random = [&](uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    return (state >> 33) % bound;
  };
  for (int i = 0; i < 200000; ++i) {
    const size_t digits = 1 + random(17);
    std::string text = random(2) == 0 ? "-" : "";
    // The place is drawn from 0 to digits, and both ends mean no point at all: 0 is excluded by
    // the d > 0 below, and d does not reach digits. With three digits, place 1 gives a form like
    // 1.23, while 0 and 3 give 123.
    const size_t point = random(digits + 1);
    for (size_t d = 0; d < digits; ++d) {
      if (d == point && d > 0) text += '.';
      text += static_cast<char>('0' + random(10));
    }
    const auto parsed = parse_number(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    // The bytes are compared because == holds 0.0 and -0.0 equal, and a text such as "-0.0" must
    // keep its sign.
    ASSERT_EQ(std::memcmp(&*parsed, &expected, sizeof expected), 0) << text;
  }
}

TEST(Numbers, PrintShortestFormThatReadsBack) {
  // Includes negative zero and 5e-324, the smallest positive double, as well as thirds that need
  // all their digits to read back as the same value.
  const double values[] = {0.0,         -0.0, 1.0,    0.1,   1.0 / 3.0,
                           -123456.789, 1e21, 5e-324, 1e300, 2.0 / 3.0 * 1e-10};
  for (double value : values) {
    const std::string text = format_number(value);
    const auto back = parse_number(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(std::memcmp(&*back, &value, sizeof value), 0) << text;
  }
  // These pin where the notation changes: 2.5e-6 is still written out and 5e-7 takes an exponent,
  // as does 1e21 at the upper end. A missing number prints as nothing, and parse_number() refuses
  // that empty text, so it does not make the round trip.
  EXPECT_EQ(format_number(0.1), "0.1");
  EXPECT_EQ(format_number(42), "42");
  EXPECT_EQ(format_number(100000), "100000");
  EXPECT_EQ(format_number(-2.5e-6), "-0.0000025");
  EXPECT_EQ(format_number(1e21), "1e+21");
  EXPECT_EQ(format_number(5e-7), "5e-07");
  EXPECT_EQ(format_number(missing_number()), "");
}

// Whole numbers take a shortcut of integer digits; it must give what the
// general shortest form gives, on both sides of each bound it tests.
TEST(Numbers, WholeNumbersPrintAsTheGeneralFormDoes) {
  // The values sit around 2^32 and 2^53. Next to 2^53 the test uses 2^53 + 2, because 2^53 + 1 has
  // no double of its own. Negative zero is here because an integer would lose its sign.
  const double values[] = {0.0,          -0.0,         1.0,           -11.0,      405.0,
                           4294967295.0, 4294967296.0, -4294967296.0, 0x1p53 - 1, -(0x1p53 - 1),
                           0x1p53,       0x1p53 + 2,   1e15,          1e20,       123456789012.0};
  for (double value : values) {
    const double magnitude = std::fabs(value);
    char general[kNumberTextSize];
    // Called without a precision, to_chars gives the shortest digits that read back. It writes no
    // terminating zero, so the string below is built from the end pointer.
    const auto end =
        std::to_chars(general, general + sizeof general, value,
                      magnitude < 1e21 ? std::chars_format::fixed : std::chars_format::scientific);
    EXPECT_EQ(format_number(value), std::string(general, end.ptr)) << value;
  }
}

TEST(NumericEncoding, LittleEndianDoubleKeepsMostSignificantBytes) {
  uint8_t full[8];
  // The lowest byte comes first, so the sign and exponent, 3F F0, stand at the end of the array.
  encode_numeric(1.0, full, 8);  // 0x3FF0000000000000
  EXPECT_EQ(std::vector<uint8_t>(full, full + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  uint8_t short3[3];
  // Shortening drops the low bytes of the mantissa and keeps C0 04 00, stored in reverse. Decoding
  // takes the dropped bytes as zero; they were zero in -2.5, so the value returns exactly.
  encode_numeric(-2.5, short3, 3);  // 0xC004000000000000: the top three bytes
  EXPECT_EQ(std::vector<uint8_t>(short3, short3 + 3), (std::vector<uint8_t>{0x00, 0x04, 0xC0}));
  EXPECT_EQ(decode_numeric(short3, 3), -2.5);
  for (int length = kMinNumericLength; length <= kMaxNumericLength; ++length) {
    uint8_t bytes[8];
    // A missing number has to remain a NaN at each length, so what marks it as one must lie in the
    // bytes that are kept.
    encode_numeric(missing_number(), bytes, length);
    EXPECT_TRUE(std::isnan(decode_numeric(bytes, length))) << length;
    // 1234.5 has 12 significant bits, of which 11 are stored; with the 12 bits of sign and
    // exponent that makes 23, which fit into three bytes.
    encode_numeric(1234.5, bytes, length);  // few mantissa bits: exact at every length
    EXPECT_EQ(decode_numeric(bytes, length), 1234.5) << length;
  }
}

TEST(TextEncoding, BlankPaddedAndTrimmed) {
  uint8_t bytes[6];
  // The six bytes are filled with blanks and carry no terminating zero, hence the explicit length
  // below. Trailing blanks cannot be told from padding and go on decoding, so an empty text is
  // stored as six blanks; leading blanks are kept.
  encode_text("ab", bytes, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6), "ab    ");
  EXPECT_EQ(decode_text(bytes, 6), "ab");
  encode_text("", bytes, 6);
  EXPECT_EQ(decode_text(bytes, 6), "");
  encode_text(" lead", bytes, 6);
  EXPECT_EQ(decode_text(bytes, 6), " lead");
}

TEST(DateTimes, UtcText) {
  EXPECT_EQ(format_datetime(0), "1970-01-01 00:00:00");
  // The fraction is dropped, not rounded: .75 leaves the second at 20.
  EXPECT_EQ(format_datetime(1700000000.75), "2023-11-14 22:13:20");
  // The second argument selects the ISO form, with T between date and time and Z at the end.
  EXPECT_EQ(format_datetime(951782400, true), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_datetime(-1), "1969-12-31 23:59:59");
}

ValueFormat datetime_format(int decimals, bool iso_t = false, bool zone_z = false) {
  ValueFormat format;
  format.kind = FormatKind::kDateTime;
  format.decimals = decimals;
  format.iso_t = iso_t;
  format.zone_z = zone_z;
  return format;
}

ValueFormat format_of_kind(FormatKind kind, int decimals = 0) {
  ValueFormat format;
  format.kind = kind;
  format.decimals = decimals;
  return format;
}

TEST(Formats, TextOfEachFormatAndThePlainNumberOutsideIt) {
  struct Case {
    const char* name;
    ValueFormat format;
    double value;
    const char* text;
  };
  const ValueFormat date = format_of_kind(FormatKind::kDate);
  const ValueFormat time = format_of_kind(FormatKind::kTime);
  const ValueFormat time_ms = format_of_kind(FormatKind::kTime, 3);
  const ValueFormat integer = format_of_kind(FormatKind::kInteger);
  const ValueFormat boolean = format_of_kind(FormatKind::kBoolean);
  // A value that its format cannot show exactly falls back to the plain number, so nothing is lost
  // silently: half a day, the second 86400 of a day, or the boolean 2. Day 11016 is 30 years of
  // 365 days, 7 leap days and the 59 days up to February 29. Rounding comes before the split into
  // date and time: 86399.9996 at three decimals is 86400.000, which must move the date on and not
  // print as second 60.
  const Case cases[] = {
      {"epoch day", date, 0, "1970-01-01"},
      {"leap day", date, 11016, "2000-02-29"},
      {"first day shown", date, -141714, "1582-01-01"},
      {"day before the first", date, -141715, "-141715"},
      {"last day shown", date, 2932896, "9999-12-31"},
      {"day after the last", date, 2932897, "2932897"},
      {"part of a day", date, 0.5, "0.5"},
      {"missing day", date, std::nan(""), ""},
      {"infinite day", date, INFINITY, "inf"},
      {"epoch second", datetime_format(0), 0, "1970-01-01 00:00:00"},
      {"before the epoch", datetime_format(0), -1, "1969-12-31 23:59:59"},
      {"fraction cut to none", datetime_format(0), 0.4, "1970-01-01 00:00:00"},
      {"fraction rounded into the next day", datetime_format(3, true, true), 86399.9996,
       "1970-01-02T00:00:00.000Z"},
      {"milliseconds", datetime_format(3, true, true), 1377777961.25, "2013-08-29T12:06:01.250Z"},
      {"microseconds", datetime_format(6), 1377777961.123456, "2013-08-29 12:06:01.123456"},
      {"last second shown", datetime_format(0), 253402300799.0, "9999-12-31 23:59:59"},
      {"far date-time", datetime_format(0), 1e300, "1e+300"},
      {"date-time not finite", datetime_format(0), -INFINITY, "-inf"},
      {"noon", time, 43200, "12:00:00"},
      {"time with fraction", time_ms, 45961.5, "12:46:01.500"},
      {"end of the day", time, 86400, "86400"},
      {"negative time", time, -1, "-1"},
      {"integer", integer, -20, "-20"},
      {"integer past 2^53", integer, 18014398509481984.0, "18014398509481984"},
      {"integer that is not whole", integer, 2.5, "2.5"},
      {"true", boolean, 1, "true"},
      {"false", boolean, 0, "false"},
      {"other boolean", boolean, 2, "2"},
      {"plain", ValueFormat{}, 1377777961, "1377777961"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_value(c.value, c.format), c.text) << c.name;
  }
  // JSON: ISO text as a string, booleans and integers bare, the rest numbers.
  EXPECT_EQ(format_value_json(0, date), "\"1970-01-01\"");
  // A date outside the calendar range falls back to a number, so it stands without the quotes that
  // the ISO text gets.
  EXPECT_EQ(format_value_json(1e300, date), "1e+300");
  EXPECT_EQ(format_value_json(1, boolean), "true");
  EXPECT_EQ(format_value_json(-20, integer), "-20");
  // JSON has no notation for NaN or infinity, so both become null, whereas the text form gives an
  // empty string and "inf".
  EXPECT_EQ(format_value_json(std::nan(""), time), "null");
  EXPECT_EQ(format_value_json(INFINITY, ValueFormat{}), "null");
}

TEST(Formats, IsoTextParsesToTheScaleAndBackOrIsRefused) {
  EXPECT_EQ(parse_date("1970-01-01"), 0.0);
  EXPECT_EQ(parse_date("2000-02-29"), 11016.0);
  EXPECT_EQ(parse_date("1582-01-01"), -141714.0);
  ValueFormat shape;
  // Besides the value, the parser reports how the text was written, so that the same spelling can
  // be chosen again for output. The same shape goes into the next call, which must clear the T and
  // Z flags set here.
  EXPECT_EQ(parse_datetime("2013-08-29T12:06:01.250Z", &shape), 1377777961.25);
  EXPECT_TRUE(shape.iso_t && shape.zone_z);
  EXPECT_EQ(shape.decimals, 3);
  EXPECT_EQ(parse_datetime("1969-12-31 23:59:59", &shape), -1.0);
  EXPECT_FALSE(shape.iso_t || shape.zone_z);
  int decimals = 0;
  EXPECT_EQ(parse_time("23:59:59.000000001", &decimals), 86399.000000001);
  EXPECT_EQ(decimals, 9);
  // Fields must have their full width and name a day that exists: 1900 was no leap year, being
  // divisible by 100 and not by 400. The range is the one in which dates are shown, from
  // 1582-01-01 to 9999-12-31.
  for (const char* bad : {"", "2013-8-29", "2013-02-29", "1900-02-29", "1581-12-31", "10000-01-01",
                          "2013-13-01", "2013-08-29 ", " 2013-08-29", "2013/08/29", "2013-08-00"}) {
    EXPECT_FALSE(parse_date(bad)) << bad;
  }
  // Nine decimals are the most a time may have, so the text with ten is refused. So is an offset
  // such as +01:00: Z is the one zone mark that is read.
  for (const char* bad :
       {"2013-08-29", "2013-08-29 24:00:00", "2013-08-29T12:60:00", "2013-08-29T12:06:61",
        "2013-08-29T12:06", "2013-08-29T12:06:01.", "2013-08-29T12:06:01.1234567890",
        "2013-08-29T12:06:01+01:00", "2013-08-29t12:06:01", "2013-08-29T12:06:01ZZ"}) {
    EXPECT_FALSE(parse_datetime(bad)) << bad;
  }
  for (const char* bad : {"24:00:00", "1:00:00", "12:00", "-01:00:00"}) {
    EXPECT_FALSE(parse_time(bad)) << bad;
  }
}

TEST(Formats, EntriesSpellTheFormatAndForeignOnesArePlain) {
  Variable variable;
  variable.type = kTypeNumeric;
  variable.length = 8;
  const ValueFormat written[] = {
      format_of_kind(FormatKind::kDate),    datetime_format(0),
      datetime_format(3, true, true),       datetime_format(6, true, false),
      format_of_kind(FormatKind::kTime, 2), format_of_kind(FormatKind::kInteger),
      format_of_kind(FormatKind::kBoolean)};
  for (const ValueFormat& format : written) {
    // The same variable takes one format after another, so each call has to replace the whole
    // entry; a width or flag left from the format before would show in the comparison below.
    set_value_format(&variable, format);
    const ValueFormat read = value_format_of(variable);
    EXPECT_EQ(read.kind, format.kind) << variable.format_name;
    EXPECT_EQ(read.decimals, format.decimals) << variable.format_name;
    EXPECT_EQ(read.iso_t, format.iso_t) << variable.format_name;
    EXPECT_EQ(read.zone_z, format.zone_z) << variable.format_name;
  }
  set_value_format(&variable, datetime_format(3, true, true));
  EXPECT_EQ(variable.format_name, "DTISO");
  EXPECT_EQ(variable.format_width, 24);  // the length of 2013-08-29T12:06:01.250Z
  variable.format_name = "DOLLAR";       // another host's format: a plain number
  EXPECT_EQ(value_format_of(variable).kind, FormatKind::kPlain);
  variable.format_name = "CATEGORY";  // on a number: not ours
  EXPECT_EQ(value_format_of(variable).kind, FormatKind::kPlain);
  // The type of the variable decides along with the name: DATE on a character variable is plain,
  // and a category is read back from a character variable but not from a numeric one.
  variable.type = kTypeCharacter;
  variable.format_name = "DATE";
  EXPECT_EQ(value_format_of(variable).kind, FormatKind::kPlain);
  ValueFormat category = format_of_kind(FormatKind::kCategory);
  category.ordered = true;
  set_value_format(&variable, category);
  EXPECT_TRUE(value_format_of(variable).ordered);
}

TEST(Formats, NanosecondsAndSecondsConvertExactlyToTheFormatsDigits) {
  // The caller passes the integer that stands for a missing value, and it is also the result for
  // seconds that have no integer form.
  constexpr int64_t kMissing = INT64_MIN;
  EXPECT_EQ(seconds_of_nanoseconds(1377777961250000000), 1377777961.25);
  EXPECT_EQ(seconds_of_nanoseconds(-1), -1e-9);
  EXPECT_EQ(nanoseconds_of_seconds(1377777961.25, 3, kMissing), 1377777961250000000);
  EXPECT_EQ(nanoseconds_of_seconds(-0.5, 1, kMissing), -500000000);
  // Microseconds survive the round trip at today's magnitude.
  const int64_t micro = 1377777961123456000;
  // Near 1.4e9 seconds neighbouring doubles lie about 238 nanoseconds apart, so the seconds alone
  // do not give the integer back. Rounding to the six digits of the format does, since the error
  // is far below half a microsecond.
  EXPECT_EQ(nanoseconds_of_seconds(seconds_of_nanoseconds(micro), 6, kMissing), micro);
  EXPECT_EQ(nanoseconds_of_seconds(std::nan(""), 0, kMissing), kMissing);
  // 1e12 seconds are 1e21 nanoseconds, more than the 9.2e18 that 64 bits hold, so the result is
  // the missing value and not an overflow.
  EXPECT_EQ(nanoseconds_of_seconds(1e12, 0, kMissing), kMissing);
}

TEST(Names, ColumnHeadsOfLabelsAreUnique) {
  std::vector<Variable> variables(4);
  const char* const names[] = {"A", "B", "C", "D"};
  const char* const labels[] = {"Same", "Same", "", "B"};
  for (size_t i = 0; i < variables.size(); ++i) {
    variables[i].number = static_cast<int>(i + 1);
    variables[i].name = names[i];
    variables[i].label = labels[i];
  }
  // Heads are given from left to right. The second "Same" repeats a label, so that column takes
  // its name B; the third has no label and takes C; the label B of the fourth is by then in use,
  // so it takes D.
  EXPECT_EQ(column_headers(variables, true), (std::vector<std::string>{"Same", "B", "C", "D"}));
  variables[2].label = "D";  // the name of a later variable, which then takes its number
  variables[3].label = "";
  // The third column now takes D from its label. The fourth has no label and its name is taken, so
  // its number is added: D_4.
  EXPECT_EQ(column_headers(variables, true), (std::vector<std::string>{"Same", "B", "D", "D_4"}));
  EXPECT_EQ(column_headers(variables, false), (std::vector<std::string>{"A", "B", "C", "D"}));
  const std::vector<std::string> header = {"x", std::string(41, 'y'), "x"};
  // Lost are column 2, whose 41 bytes exceed a label, and column 3, which repeats x. The note
  // spells out the first and counts the others.
  EXPECT_EQ(lost_headers_note(names_from_header(header), header),
            "2 headers cannot come back from the labels (a label holds 40 bytes, and a "
            "label that repeats another heads its column with the name): column 2 ('" +
                std::string(41, 'y') + "') and 1 more");
}

TEST(Names, MemberAndVariableNames) {
  struct Case {
    const char* name;
    bool accepted;
  };
  // A name has 1 to 8 characters, ASCII letters, digits and underscores, and does not begin with a
  // digit. Excluding dots and slashes also keeps a name such as ../x from acting as a path.
  const Case cases[] = {{"A", true},    {"cities", true},     {"_x1", true},   {"ABCDEFGH", true},
                        {"", false},    {"ABCDEFGHI", false}, {"1abc", false}, {"a-b", false},
                        {"a b", false}, {"../x", false},      {"a.b", false},  {"\xC3\xA9", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(name_problem(c.name).empty(), c.accepted) << c.name;
  }
  // The name is put in upper case and the type is padded with blanks to eight characters, so code
  // comparing types must count on the padding. An empty type stands for DATA.
  EXPECT_EQ(member_argument("cities", "").name, "CITIES");
  EXPECT_EQ(member_argument("cities", "").type, "DATA    ");
  EXPECT_EQ(member_argument("x", "catalog").type, "CATALOG ");
  EXPECT_THROW(member_argument("x", "table"), ClientError);
  EXPECT_THROW(member_argument("x/y", ""), ClientError);
}

TEST(Names, MadeFromHeaders) {
  struct Case {
    std::vector<std::string> header;
    std::vector<std::string> names;
  };
  // A run of other characters becomes one underscore, while underscores already there stay: "a  b"
  // gives a_b, a__b is unchanged. A header with nothing usable is named after its position, as V3.
  // Names that differ just in case collide, and a number must avoid later headers too: id skips
  // id2, which column 4 owns, and becomes id3. The stem is shortened to keep eight characters, so
  // measurem becomes measure2.
  const Case cases[] = {
      {{"id", "first name", "Last.Name", "e-mail", "zip code (5)"},
       {"id", "first_na", "Last_Nam", "e_mail", "zip_code"}},
      {{"2019 total", "1", "%", "", "  spaced  "}, {"_2019_to", "_1", "V3", "V4", "spaced"}},
      {{"Caf\xC3\xA9", "\xC3\x86sir",
        "Stra\xC3\x9F"
        "e",
        "\xE2\x82\xAC price", "\xE5\x90\x8D"},
       {"Cafe", "AEsir", "Strasse", "price", "V5"}},
      {{"ID", "id", "Id", "id2"}, {"ID", "id3", "Id4", "id2"}},
      {{"measurement_a", "measurement_b", "measurement_c"}, {"measurem", "measure2", "measure3"}},
      {{"abcdefg hij", "a  b", "-x-", "a__b"}, {"abcdefg", "a_b", "x", "a__b"}},
  };
  for (const Case& c : cases) {
    const std::vector<ColumnName> made = names_from_header(c.header);
    ASSERT_EQ(made.size(), c.names.size());
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].name, c.names[i]) << c.header[i];
      // Made names must pass the same check as names given by the user, and the label keeps the
      // header unchanged, so that column_headers() can bring it back.
      EXPECT_EQ(name_problem(made[i].name), "") << made[i].name;
      EXPECT_EQ(made[i].label, c.header[i]);
      EXPECT_FALSE(made[i].label_cut);
    }
  }
  // Labels hold 40 bytes: a longer header is cut before a character that
  // would not fit whole.
  const std::string long_header = std::string(39, 'x') + "\xC3\xA9" + "tail";
  // The two-byte character would take bytes 40 and 41, one past the limit, so the label ends after
  // the 39 x's.
  const ColumnName cut = names_from_header({long_header})[0];
  EXPECT_EQ(cut.label, std::string(39, 'x'));
  EXPECT_TRUE(cut.label_cut);
  EXPECT_EQ(cut.name, "xxxxxxxx");
}

// A message shows a long value as a prefix that ends on a character, with
// the value's length; short ones whole; control bytes never.
TEST(Messages, QuotedValuesAreCutToAShortPrefix) {
  struct Case {
    const char* name;
    std::string value;
    std::string shown;
  };
  const std::string euros = [] {
    std::string text = std::string(46, 'a');
    for (int i = 0; i < 10; ++i) text += "\xE2\x82\xAC";
    return text;
  }();
  // Control bytes appear as question marks. The length given is that of the whole value, not of
  // what is shown: 46 letters and ten euro signs of three bytes make 76. No part of the first euro
  // sign is shown, as half of it would make the message invalid UTF-8.
  const Case cases[] = {
      {"short", "abc", "'abc'"},
      {"control bytes", "a\tb\x7f", "'a?b?'"},
      {"as long as shown whole", std::string(kQuotedWhole, 'x'),
       "'" + std::string(kQuotedWhole, 'x') + "'"},
      {"one byte longer", std::string(kQuotedWhole + 1, 'x'),
       "'" + std::string(kQuotedPrefix, 'x') + "...' (65 bytes)"},
      {"100 MB", std::string(100 << 20, 'H'),
       "'" + std::string(kQuotedPrefix, 'H') + "...' (104857600 bytes)"},
      {"cut before a character", euros, "'" + std::string(46, 'a') + "...' (76 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_quotes(c.value), c.shown) << c.name;
  }
}

TEST(Messages, HostMessagesShowNoLibraryReference) {
  // Before a member name the library reference and its dot are dropped; standing alone, as in the
  // second message, it is replaced by the library the user named. It has to match as a whole word,
  // so ZUVLIBX stays.
  EXPECT_EQ(in_user_words("Member ZUVLIB.CITIES (type DATA) was created at 2030-01-01", "/data"),
            "Member CITIES (type DATA) was created at 2030-01-01");
  EXPECT_EQ(in_user_words("The file x.zsd in library ZUVLIB holds member X, not ZUVLIBX", "lib"),
            "The file x.zsd in library lib holds member X, not ZUVLIBX");
}

TEST(Arguments, OptionsValuesAndPositionals) {
  // Each entry gives the long name, the short letter, with 0 for none, and whether the option
  // takes a value.
  const std::vector<OptionSpec> specs = {
      {"output", 'o', true}, {"json", 0, false}, {"label", 0, true}};
  // A value is split off at the first equals sign, so --label=a=b gives a=b. After the bare --
  // everything is positional, even what looks like an option.
  const ParsedArgs parsed = parse_args(
      {"dir", "-o", "out.csv", "--json", "--label=a=b", "member", "--", "--not-an-option"}, specs,
      "test");
  EXPECT_EQ(parsed.positionals, (std::vector<std::string>{"dir", "member", "--not-an-option"}));
  EXPECT_EQ(parsed.value("output"), "out.csv");
  EXPECT_EQ(parsed.value("label"), "a=b");
  EXPECT_TRUE(parsed.has("json"));

  // Returns the exit status that the tool would derive from the error, or 0 when the arguments
  // parse.
  const auto usage_status = [&](const std::vector<std::string>& args) {
    try {
      parse_args(args, specs, "test");
    } catch (const ClientError& error) {
      return static_cast<int>(exit_status_of(error.kind()));
    }
    return 0;
  };
  EXPECT_EQ(usage_status({"--bogus"}), kExitUsage);
  EXPECT_EQ(usage_status({"-o"}), kExitUsage);
  // An option without a value refuses one given to it, so the =1 is not silently ignored.
  EXPECT_EQ(usage_status({"--json=1"}), kExitUsage);
  EXPECT_EQ(usage_status({"-", "x"}), 0) << "a lone - is an argument (standard input)";

  const ParsedArgs repeated =
      parse_args({"--label", "a", "--label=b", "-o", "x", "--label", ""}, specs, "test");
  EXPECT_EQ(repeated.value("label"), "") << "the last value counts";
  // All values remain available in the order given, the empty one included; an option that was not
  // given yields an empty list and no error.
  EXPECT_EQ(repeated.values_of("label"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(repeated.values_of("json"), std::vector<std::string>());
}

TEST(StatusTexts, EveryCodeHasANameAndTheDocumentationListsIt) {
  // The build has to define ZUV_SOURCE_DIR as a string literal, which the compiler joins with the
  // path, so the test finds the document whatever directory it runs in.
  std::FILE* file = std::fopen(ZUV_SOURCE_DIR "/docs/status-codes.md", "rb");
  ASSERT_NE(file, nullptr);
  std::string doc;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) doc.append(chunk, got);
  std::fclose(file);
  const std::vector<StatusText> statuses = known_statuses();
  // The loop below can check just the entries that the table has, so the count is what notices one
  // that went missing. It has to be changed whenever a status is added or removed.
  EXPECT_EQ(statuses.size(), 39u);
  for (const StatusText& status : statuses) {
    char row[96];
    // The row must match the document character for character: the name and the code in
    // backquotes, the code as eight lower-case hexadecimal digits. A change to the layout of that
    // table needs the same change here.
    std::snprintf(row, sizeof row, "| `%s` | `0x%08x` |", status.name,
                  static_cast<unsigned>(status.code));
    EXPECT_NE(doc.find(row), std::string::npos) << row;
    EXPECT_STREQ(find_status(status.code)->name, status.name);
  }
  // A code with other class bits is still recognised.
  EXPECT_STREQ(find_status(ST_EOF | 0x00400000u)->name, "ST_EOF");
  EXPECT_EQ(describe_status(ST_NOT_MEMBER_FILE),
            "the file is not a member file: its header is missing or does not begin with the "
            "file identifier (ST_NOT_MEMBER_FILE, 0x80403825)");
  // A code that the table does not know still gets a text containing its number, so a user has
  // something to look up or report.
  EXPECT_NE(describe_status(0x80001234u).find("0x80001234"), std::string::npos);
}

}  // namespace
}  // namespace zuvtool
