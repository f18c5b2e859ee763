// Free-format reading: option values item by item, and records from text files.
#include "shared/free_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "shared/error.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

// Targets start at these values, so an untouched target is recognisable.
constexpr std::int32_t int_start = -7;
constexpr float real_start = -7.5f;
const std::string text_start = "keep";

using value = std::variant<std::int32_t, float, std::string>;

// Holds one target per letter of `types` ('i' integer, 'r' real, 't' text).
struct target_set {
  std::vector<std::int32_t> ints;
  std::vector<float> reals;
  std::vector<std::string> texts;
  std::vector<ff_target> targets;

  explicit target_set(std::string_view types) {
    ints.reserve(types.size());
    reals.reserve(types.size());
    texts.reserve(types.size());
    for (char t : types) {
      if (t == 'i') targets.push_back(&ints.emplace_back(int_start));
      if (t == 'r') targets.push_back(&reals.emplace_back(real_start));
      if (t == 't') targets.push_back(&texts.emplace_back(text_start));
    }
  }

  std::vector<value> values() const {
    std::vector<value> v;
    for (const ff_target& t : targets) {
      if (auto* p = std::get_if<std::int32_t*>(&t)) v.emplace_back(**p);
      if (auto* p = std::get_if<float*>(&t)) v.emplace_back(**p);
      if (auto* p = std::get_if<std::string*>(&t)) v.emplace_back(**p);
    }
    return v;
  }
};

// Reals compare bit for bit (so -0 differs from 0); a NaN equals any NaN.
bool same(const value& a, const value& b) {
  if (a.index() != b.index()) return false;
  if (auto* fa = std::get_if<float>(&a)) {
    float fb = std::get<float>(b);
    if (std::isnan(*fa) || std::isnan(fb)) return std::isnan(*fa) && std::isnan(fb);
    return std::bit_cast<std::uint32_t>(*fa) == std::bit_cast<std::uint32_t>(fb);
  }
  return a == b;
}

std::string show(const std::vector<value>& vs) {
  std::string s;
  for (const value& v : vs) {
    if (auto* i = std::get_if<std::int32_t>(&v)) s += std::to_string(*i);
    if (auto* f = std::get_if<float>(&v)) s += std::to_string(*f);
    if (auto* t = std::get_if<std::string>(&v)) s += "'" + *t + "'";
    s += " | ";
  }
  return s;
}

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

struct value_case {
  const char* text;
  const char* types;
  std::vector<value> want;  // empty when an error is expected
  const char* error;        // the whole message, or nullptr
};

// Every case reads one option value "opt" into fresh targets.
const std::vector<value_case> value_cases = {
    // separators, null items and the slash
    {",50", "i", {int_start}, nullptr},
    {"0,1", "ii", {0, 1}, nullptr},
    {"0 , 1", "ii", {0, 1}, nullptr},
    {"  3\t4  ", "ii", {3, 4}, nullptr},
    {"1,,3", "iii", {1, int_start, 3}, nullptr},
    {",,", "ii", {int_start, int_start}, nullptr},
    {" ,5", "ii", {int_start, 5}, nullptr},
    {"1/", "ii", {1, int_start}, nullptr},
    {"/", "i", {int_start}, nullptr},
    {"1 / 2", "ii", {1, int_start}, nullptr},
    {"256,256,256", "i", {256}, nullptr},
    {"2 0.5", "ir", {2, 0.5f}, nullptr},
    {"2,0.5", "ir", {2, 0.5f}, nullptr},
    // text items
    {"Icos", "t", {std::string("Icos")}, nullptr},
    {"D2", "t", {std::string("D2")}, nullptr},
    {"maps/out.mrc", "t", {std::string("maps")}, nullptr},
    {"a,b", "t", {std::string("a")}, nullptr},
    {"'a b'", "t", {std::string("a b")}, nullptr},
    {"'maps/out.mrc'", "t", {std::string("maps/out.mrc")}, nullptr},
    {"'it''s'", "t", {std::string("it's")}, nullptr},
    {"\"a,b/c\"", "t", {std::string("a,b/c")}, nullptr},
    {"\"say \"\"hi\"\"\"", "t", {std::string("say \"hi\"")}, nullptr},
    {"\"it's\"", "t", {std::string("it's")}, nullptr},
    {"''", "t", {std::string("")}, nullptr},
    {"*.mrc", "t", {std::string("*.mrc")}, nullptr},
    {"'a b' 7", "ti", {std::string("a b"), 7}, nullptr},
    // integers
    {"+5", "i", {5}, nullptr},
    {"-0", "i", {0}, nullptr},
    {"007", "i", {7}, nullptr},
    {"2147483647", "i", {2147483647}, nullptr},
    {"-2147483648", "i", {std::numeric_limits<std::int32_t>::min()}, nullptr},
    // reals: the usual forms, D exponents, special values, rounding
    {"5", "r", {5.0f}, nullptr},
    {"1.E2", "r", {100.0f}, nullptr},
    {".5", "r", {0.5f}, nullptr},
    {"-.25e1", "r", {-2.5f}, nullptr},
    {"1d3", "r", {1000.0f}, nullptr},
    {"-1.5D-2", "r", {-0.015f}, nullptr},
    {"2.5e+1", "r", {25.0f}, nullptr},
    {"0.1", "r", {0.1f}, nullptr},
    {"16777217", "r", {16777216.0f}, nullptr},         // halfway: ties to even
    {"16777219", "r", {16777220.0f}, nullptr},         // halfway: ties to even, upwards
    {"16777217.000001", "r", {16777218.0f}, nullptr},  // just above halfway
    // Just above the midpoint between 1 and the next float, by less than half
    // a double's spacing: reading through a double would round twice to 1.
    {"1.0000000596046447753906251", "r", {0x1.000002p0f}, nullptr},
    {"3.4028235e38", "r", {std::numeric_limits<float>::max()}, nullptr},
    {"1.4e-45", "r", {std::numeric_limits<float>::denorm_min()}, nullptr},
    {"1e-50", "r", {0.0f}, nullptr},
    {"-1e-50", "r", {-0.0f}, nullptr},
    {"-0.0", "r", {-0.0f}, nullptr},
    {"nan", "r", {nan}, nullptr},
    {"NaN", "r", {nan}, nullptr},
    {"-Inf", "r", {-inf}, nullptr},
    {"INFINITY", "r", {inf}, nullptr},
    {"+infinity", "r", {inf}, nullptr},
    // errors: empty values, too few values, wrong types
    {"", "i", {}, "opt: empty value where a value is wanted"},
    {"   ", "r", {}, "opt: empty value where a value is wanted"},
    {"", "t", {}, "opt: empty value where a value is wanted"},
    {"2", "ir", {}, "opt: \"2\" gives 1 value where 2 are wanted"},
    {"1,", "ii", {}, "opt: \"1,\" gives 1 value where 2 are wanted"},
    {"50.5", "i", {}, "opt: cannot read \"50.5\" as an integer"},
    {"y", "i", {}, "opt: cannot read \"y\" as an integer"},
    {"5.", "i", {}, "opt: cannot read \"5.\" as an integer"},
    {"1e3", "i", {}, "opt: cannot read \"1e3\" as an integer"},
    {"'5'", "i", {}, "opt: cannot read \"'5'\" as an integer"},
    {"+", "i", {}, "opt: cannot read \"+\" as an integer"},
    {"2147483648",
     "i",
     {},
     "opt: cannot read \"2147483648\" as an integer (out of the 32-bit range)"},
    {"-2147483649",
     "i",
     {},
     "opt: cannot read \"-2147483649\" as an integer (out of the 32-bit range)"},
    {"3*1", "i", {}, "opt: cannot read \"3*1\" as an integer (repeat counts are not supported)"},
    {"3*1.5", "r", {}, "opt: cannot read \"3*1.5\" as a real (repeat counts are not supported)"},
    {"2*abc", "t", {}, "opt: cannot read \"2*abc\" as text (repeat counts are not supported)"},
    {"1e", "r", {}, "opt: cannot read \"1e\" as a real"},
    {"e5", "r", {}, "opt: cannot read \"e5\" as a real"},
    {".", "r", {}, "opt: cannot read \".\" as a real"},
    {"1.2.3", "r", {}, "opt: cannot read \"1.2.3\" as a real"},
    {"0x10", "r", {}, "opt: cannot read \"0x10\" as a real"},
    {"1e+", "r", {}, "opt: cannot read \"1e+\" as a real"},
    {"--1", "r", {}, "opt: cannot read \"--1\" as a real"},
    {"nanx", "r", {}, "opt: cannot read \"nanx\" as a real"},
    {"1e39", "r", {}, "opt: cannot read \"1e39\" as a real (too large for single precision)"},
    {"'a b", "t", {}, "opt: cannot read \"'a b\" as text (quotes do not close the item)"},
    {"'a'b", "t", {}, "opt: cannot read \"'a'b\" as text (quotes do not close the item)"},
};

TEST(ReadValues, OptionValueTable) {
  for (const value_case& c : value_cases) {
    SCOPED_TRACE(std::string("value \"") + c.text + "\" into " + c.types);
    target_set t(c.types);
    if (c.error) {
      try {
        read_values(c.text, "opt", t.targets);
        ADD_FAILURE() << "no error; got " << show(t.values());
      } catch (const error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      continue;
    }
    ASSERT_NO_THROW(read_values(c.text, "opt", t.targets));
    const std::vector<value> got = t.values();
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(same(got[i], c.want[i]))
          << "item " << i << ": got " << show(got) << " want " << show(c.want);
    }
  }
}

TEST(ReadValues, ErrorNamesTheOptionKey) {
  std::int32_t v = 0;
  const ff_target t[] = {&v};
  try {
    read_values("50.5", "maxFR", t);
    FAIL() << "50.5 was read as an integer";
  } catch (const error& e) {
    EXPECT_STREQ(e.what(), "maxFR: cannot read \"50.5\" as an integer");
  }
}

TEST(ReadValues, SingleItemParsers) {
  EXPECT_EQ(parse_int_item("-42", "k"), -42);
  EXPECT_EQ(parse_real_item("2.5d0", "k"), 2.5f);
  EXPECT_THROW(parse_int_item("4 2", "k"), error);  // one item, no separators
  EXPECT_THROW(parse_real_item("", "k"), error);
  EXPECT_THROW(parse_int_item("", "k"), error);
}

// ---- records from a file ----

std::string error_of(free_format_file& f, std::span<const ff_target> t) {
  try {
    f.read_record(t);
  } catch (const error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(FreeFormatFile, RecordTakesMissingValuesFromFollowingLines) {
  test::scratch_file file;
  file.write("1 2\n\n  \t \n3\n4 5 6 7\n8,9,10\n");
  free_format_file f(file.path());
  std::int32_t a = 0, b = 0, c = 0;
  const ff_target t[] = {&a, &b, &c};

  ASSERT_EQ(f.try_read_record(t), free_format_file::status::ok);
  EXPECT_EQ((std::vector{a, b, c}), (std::vector{1, 2, 3}));
  EXPECT_EQ(f.line_number(), 4);  // the two blank lines were passed over

  ASSERT_EQ(f.try_read_record(t), free_format_file::status::ok);
  EXPECT_EQ((std::vector{a, b, c}), (std::vector{4, 5, 6}));  // 7 is ignored
  EXPECT_EQ(f.line_number(), 5);

  ASSERT_EQ(f.try_read_record(t), free_format_file::status::ok);
  EXPECT_EQ((std::vector{a, b, c}), (std::vector{8, 9, 10}));

  EXPECT_EQ(f.try_read_record(t), free_format_file::status::end_of_file);
}

TEST(FreeFormatFile, CommasAndSlashesAcrossLines) {
  struct file_case {
    const char* text;
    std::vector<std::int32_t> first;  // the first record of three integers
    std::int32_t next;                // first value of the following record
  };
  const file_case cases[] = {
      {"1,,3\n4\n", {1, int_start, 3}, 4},
      {"1,\n,3\n4\n", {1, int_start, 3}, 4},  // comma, line end, comma: a null item
      {"1\n,2\n3\n4\n", {1, 2, 3}, 4},        // line end then comma: one separator
      {"1 / 2\n4\n", {1, int_start, int_start}, 4},
      {"/\n4\n", {int_start, int_start, int_start}, 4},
      {"1 2\n/ 3\n4\n", {1, 2, int_start}, 4},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.text);
    test::scratch_file file;
    file.write(c.text);
    free_format_file f(file.path());
    std::vector<std::int32_t> v(3, int_start);
    const ff_target t[] = {&v[0], &v[1], &v[2]};
    ASSERT_EQ(f.try_read_record(t), free_format_file::status::ok);
    EXPECT_EQ(v, c.first);
    std::int32_t n = 0;
    const ff_target one[] = {&n};
    ASSERT_EQ(f.try_read_record(one), free_format_file::status::ok);
    EXPECT_EQ(n, c.next);
  }
}

TEST(FreeFormatFile, AcceptsCrlfLineEnds) {
  test::scratch_file file;
  file.write("1,2.5\r\n\r\nname\r\n7 'a b'\r\n");
  free_format_file f(file.path());
  std::int32_t i = 0;
  float r = 0;
  std::string s, q;
  const ff_target t[] = {&i, &r, &s};
  ASSERT_EQ(f.try_read_record(t), free_format_file::status::ok);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(r, 2.5f);
  EXPECT_EQ(s, "name");  // no carriage return left on the text
  const ff_target u[] = {&i, &q};
  ASSERT_EQ(f.try_read_record(u), free_format_file::status::ok);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(q, "a b");
}

TEST(FreeFormatFile, SkipLineConsumesExactlyOneLine) {
  test::scratch_file file;
  file.write("not numbers at all\n\n5 6\n9\n");
  free_format_file f(file.path());
  f.skip_line();
  f.skip_line();  // a blank line is one line too
  EXPECT_EQ(f.line_number(), 2);
  std::int32_t v = 0;
  const ff_target t[] = {&v};
  f.read_record(t);
  EXPECT_EQ(v, 5);
  f.skip_line();
  EXPECT_EQ(f.line_number(), 4);
  try {
    f.skip_line();
    FAIL() << "skipped past the end of the file";
  } catch (const error& e) {
    EXPECT_EQ(std::string(e.what()),
              file.path() + ": file ends after line 4 where a line is to be skipped");
  }
}

TEST(FreeFormatFile, EndOfFileInsideARecord) {
  test::scratch_file file;
  file.write("1 2\n\n3");  // the last line has no line end
  free_format_file f(file.path());
  std::vector<std::int32_t> v(4, int_start);
  const ff_target t[] = {&v[0], &v[1], &v[2], &v[3]};
  EXPECT_EQ(f.try_read_record(t), free_format_file::status::end_of_file);
  EXPECT_EQ(v, (std::vector<std::int32_t>{1, 2, 3, int_start}));
  EXPECT_EQ(f.items_read(), 3u);  // inside a record, not between two
  EXPECT_EQ(f.last_error(), "file ends after line 3 inside a record (3 of 4 values read)");

  test::scratch_file again("again");
  again.write("1 2\n\n3");
  free_format_file g(again.path());
  EXPECT_EQ(error_of(g, t),
            again.path() + ": file ends after line 3 inside a record (3 of 4 values read)");
  EXPECT_EQ(error_of(g, t), again.path() + ": file ends after line 3 where a record is wanted");
}

TEST(FreeFormatFile, EmptyFileHasNoRecord) {
  for (const char* text : {"", "\n\n", " \r\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    test::scratch_file file;
    file.write(text);
    free_format_file f(file.path());
    std::int32_t v = int_start;
    const ff_target t[] = {&v};
    EXPECT_EQ(f.try_read_record(t), free_format_file::status::end_of_file);
    EXPECT_EQ(v, int_start);
    EXPECT_EQ(f.items_read(), 0u);  // blank lines end the file between records
  }
}

TEST(FreeFormatFile, BadValueDropsItsLineAndReadingGoesOn) {
  test::scratch_file file;
  file.write("1 x 3 4\n5 6 7\n8\n2.5 9 9\n10 11 12\n");
  free_format_file f(file.path());
  std::vector<std::int32_t> v(3, int_start);
  const ff_target t[] = {&v[0], &v[1], &v[2]};

  EXPECT_EQ(f.try_read_record(t), free_format_file::status::bad_value);
  EXPECT_EQ(v[0], 1);
  ASSERT_EQ(f.try_read_record(t), free_format_file::status::ok);  // line 2, not "3 4"
  EXPECT_EQ(v, (std::vector<std::int32_t>{5, 6, 7}));

  // A bad value on a continuation line: the message gives that line.
  EXPECT_EQ(error_of(f, t), file.path() + ":4: cannot read \"2.5\" as an integer");
  f.read_record(t);
  EXPECT_EQ(v, (std::vector<std::int32_t>{10, 11, 12}));
}

// A binary file given where a text file belongs: the unreadable item holds
// NUL and control bytes and can run for thousands of bytes. The message must
// stay whole (a NUL would cut it short), printable and of bounded length.
TEST(FreeFormatFile, UnreadableBinaryItemIsShownEscapedAndCut) {
  struct shown_case {
    std::string line;
    std::string shown;  // the item as the message quotes it
  };
  const std::vector<shown_case> cases = {
      {std::string{'\x10', '\0', '\x01'} + "ab\x7f 5\n", "\\x10\\x00\\x01ab\\x7f"},
      {"\xc3\xa9t\xe9 5\n", "\\xc3\\xa9t\\xe9"},
      {std::string(46, 'x') + "yz 5\n", std::string(46, 'x') + "yz"},      // 48 bytes: whole
      {std::string(46, 'x') + "yzw 5\n", std::string(46, 'x') + "yz..."},  // 49 bytes: cut
      {std::string(5000, 'q') + "\n", std::string(48, 'q') + "..."},
  };
  for (const shown_case& c : cases) {
    SCOPED_TRACE(c.shown);
    test::scratch_file file;
    file.write(c.line);
    free_format_file f(file.path());
    std::int32_t v = 0;
    const ff_target t[] = {&v};
    EXPECT_EQ(error_of(f, t), file.path() + ":1: cannot read \"" + c.shown + "\" as an integer");
  }
}

TEST(ReadValues, UnreadableValueIsShownEscaped) {
  std::int32_t v = 0;
  const ff_target t[] = {&v};
  try {
    read_values("5\x01\x1b[2J", "maxFR", t);
    FAIL() << "control bytes were read as an integer";
  } catch (const error& e) {
    EXPECT_STREQ(e.what(), "maxFR: cannot read \"5\\x01\\x1b[2J\" as an integer");
  }
}

// A directory opens like a file but cannot be read: the message gives the cause.
TEST(FreeFormatFile, ReadErrorGivesItsCause) {
  test::scratch_file place;  // removes the empty directory at the end
  std::filesystem::create_directory(place.path());
  free_format_file f(place.path());
  std::int32_t v = 0;
  const ff_target t[] = {&v};
  EXPECT_EQ(error_of(f, t), place.path() + ": read error after line 0: " + std::strerror(EISDIR));
}

TEST(FreeFormatFile, MissingFileIsNamed) {
  const std::string path = testing::TempDir() + "vell_no_such_file.txt";
  try {
    free_format_file f(path);
    FAIL() << "opened a missing file";
  } catch (const error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot open for reading", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace vell
