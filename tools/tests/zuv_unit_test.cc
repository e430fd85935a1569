// Unit tests of the tool's own code: the CSV reader and writer, the value
// encoding, number parsing and printing, names and the option parser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/zuv/args.h"
#include "tools/zuv/csv.h"
#include "tools/zuv/errors.h"
#include "tools/zuv/naming.h"
#include "tools/zuv/status_text.h"
#include "tools/zuv/values.h"

namespace zuvtool {
namespace {

std::vector<std::vector<std::string>> read_all(const std::string& text) {
  CsvReader reader(text);
  CsvRecord record;
  std::vector<std::vector<std::string>> records;
  while (reader.next(&record)) records.push_back(record.fields);
  return records;
}

std::string malformed_message(const std::string& text) {
  try {
    read_all(text);
  } catch (const ToolError& error) {
    EXPECT_EQ(error.status(), kExitFailure);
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
  EXPECT_EQ(malformed_message("a,b\n\"x\"y,2\n"),
            "malformed CSV at line 2, column 4: a character after the closing quote of a field");
  EXPECT_EQ(malformed_message("a,b\nx\"y,2\n"),
            "malformed CSV at line 2, column 2: a quote inside a field that is not quoted");
  EXPECT_EQ(malformed_message("a\rb\n"),
            "malformed CSV at line 1, column 2: a carriage return that is not followed by a "
            "line feed");
}

TEST(CsvReader, RecordsKnowTheirFirstLine) {
  CsvReader reader("h\n\"a\nb\"\nc\n");
  CsvRecord record;
  std::vector<size_t> lines;
  while (reader.next(&record)) lines.push_back(record.line);
  EXPECT_EQ(lines, (std::vector<size_t>{1, 2, 4}));
}

std::string written(const std::vector<std::vector<std::string>>& records) {
  std::FILE* file = std::tmpfile();
  CsvWriter writer(file);
  for (const auto& record : records) writer.write(record);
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
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "plain,\"with,comma\",\"with \"\"quote\"\"\",\"two\nlines\",");
  EXPECT_NE(text.find("\r\n\"\"\r\n"), std::string::npos) << "a lone empty field is quoted";
  EXPECT_EQ(read_all(text), records);
}

TEST(Numbers, ParseOnlyPlainFiniteNumbers) {
  struct Case {
    const char* text;
    bool accepted;
    double value;
  };
  const Case cases[] = {
      {"0", true, 0},     {"-12", true, -12},  {"3.25", true, 3.25},      {".5", true, 0.5},
      {"5.", true, 5},    {"1e3", true, 1000}, {"-2.5E-2", true, -0.025}, {"", false, 0},
      {"-", false, 0},    {".", false, 0},     {"+1", false, 0},          {" 1", false, 0},
      {"1 ", false, 0},   {"1,000", false, 0}, {"inf", false, 0},         {"nan", false, 0},
      {"0x10", false, 0}, {"1e", false, 0},    {"1e400", false, 0},       {"12abc", false, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_number(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
    if (parsed && c.accepted) {
      EXPECT_EQ(*parsed, c.value) << c.text;
    }
  }
}

TEST(Numbers, PrintShortestFormThatReadsBack) {
  const double values[] = {0.0,         -0.0, 1.0,    0.1,   1.0 / 3.0,
                           -123456.789, 1e21, 5e-324, 1e300, 2.0 / 3.0 * 1e-10};
  for (double value : values) {
    const std::string text = format_number(value);
    const auto back = parse_number(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(std::memcmp(&*back, &value, sizeof value), 0) << text;
  }
  EXPECT_EQ(format_number(0.1), "0.1");
  EXPECT_EQ(format_number(42), "42");
  EXPECT_EQ(format_number(100000), "100000");
  EXPECT_EQ(format_number(-2.5e-6), "-0.0000025");
  EXPECT_EQ(format_number(1e21), "1e+21");
  EXPECT_EQ(format_number(5e-7), "5e-07");
  EXPECT_EQ(format_number(missing_number()), "");
}

TEST(NumericEncoding, LittleEndianDoubleKeepsMostSignificantBytes) {
  uint8_t full[8];
  encode_numeric(1.0, full, 8);  // 0x3FF0000000000000
  EXPECT_EQ(std::vector<uint8_t>(full, full + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  uint8_t short3[3];
  encode_numeric(-2.5, short3, 3);  // 0xC004000000000000: the top three bytes
  EXPECT_EQ(std::vector<uint8_t>(short3, short3 + 3), (std::vector<uint8_t>{0x00, 0x04, 0xC0}));
  EXPECT_EQ(decode_numeric(short3, 3), -2.5);
  for (int length = kMinNumericLength; length <= kMaxNumericLength; ++length) {
    uint8_t bytes[8];
    encode_numeric(missing_number(), bytes, length);
    EXPECT_TRUE(std::isnan(decode_numeric(bytes, length))) << length;
    encode_numeric(1234.5, bytes, length);  // few mantissa bits: exact at every length
    EXPECT_EQ(decode_numeric(bytes, length), 1234.5) << length;
  }
}

TEST(TextEncoding, BlankPaddedAndTrimmed) {
  uint8_t bytes[6];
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
  EXPECT_EQ(format_datetime(1700000000.75), "2023-11-14 22:13:20");
  EXPECT_EQ(format_datetime(951782400, true), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_datetime(-1), "1969-12-31 23:59:59");
}

TEST(Names, MemberAndVariableNames) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {{"A", true},    {"cities", true},     {"_x1", true},   {"ABCDEFGH", true},
                        {"", false},    {"ABCDEFGHI", false}, {"1abc", false}, {"a-b", false},
                        {"a b", false}, {"../x", false},      {"a.b", false},  {"\xC3\xA9", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(name_problem(c.name).empty(), c.accepted) << c.name;
  }
  EXPECT_EQ(member_argument("cities", "").name, "CITIES");
  EXPECT_EQ(member_argument("cities", "").type, "DATA    ");
  EXPECT_EQ(member_argument("x", "catalog").type, "CATALOG ");
  EXPECT_THROW(member_argument("x", "table"), ToolError);
  EXPECT_THROW(member_argument("x/y", ""), ToolError);
}

TEST(Arguments, OptionsValuesAndPositionals) {
  const std::vector<OptionSpec> specs = {
      {"output", 'o', true}, {"json", 0, false}, {"label", 0, true}};
  const ParsedArgs parsed = parse_args(
      {"dir", "-o", "out.csv", "--json", "--label=a=b", "member", "--", "--not-an-option"}, specs,
      "test");
  EXPECT_EQ(parsed.positionals, (std::vector<std::string>{"dir", "member", "--not-an-option"}));
  EXPECT_EQ(parsed.value("output"), "out.csv");
  EXPECT_EQ(parsed.value("label"), "a=b");
  EXPECT_TRUE(parsed.has("json"));

  const auto usage_status = [&](const std::vector<std::string>& args) {
    try {
      parse_args(args, specs, "test");
    } catch (const ToolError& error) {
      return static_cast<int>(error.status());
    }
    return 0;
  };
  EXPECT_EQ(usage_status({"--bogus"}), kExitUsage);
  EXPECT_EQ(usage_status({"-o"}), kExitUsage);
  EXPECT_EQ(usage_status({"--json=1"}), kExitUsage);
  EXPECT_EQ(usage_status({"-", "x"}), 0) << "a lone - is an argument (standard input)";
}

TEST(StatusTexts, EveryCodeHasANameAndTheDocumentationListsIt) {
  std::FILE* file = std::fopen(ZUV_SOURCE_DIR "/docs/status-codes.md", "rb");
  ASSERT_NE(file, nullptr);
  std::string doc;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) doc.append(chunk, got);
  std::fclose(file);
  const std::vector<StatusText> statuses = known_statuses();
  EXPECT_EQ(statuses.size(), 36u);
  for (const StatusText& status : statuses) {
    char row[96];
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
  EXPECT_NE(describe_status(0x80001234u).find("0x80001234"), std::string::npos);
}

}  // namespace
}  // namespace zuvtool
