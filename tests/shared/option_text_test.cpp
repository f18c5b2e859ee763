// Command-line text helpers: trailing blanks, key=value split, file-name values.
#include "shared/option_text.hpp"

#include <gtest/gtest.h>

#include "shared/error.hpp"

namespace vell {
namespace {

// Only spaces count as trailing blanks here: a trailing tab stays, leading spaces stay, and an
// all-blank or empty argument comes back empty.
TEST(OptionText, TrimsTrailingBlanksOnlyKeepingTabsAndLeadingBlanks) {
  EXPECT_EQ(trim_trailing_blanks("a.map   "), "a.map");
  EXPECT_EQ(trim_trailing_blanks("  a b "), "  a b");
  EXPECT_EQ(trim_trailing_blanks("a\t"), "a\t");
  EXPECT_EQ(trim_trailing_blanks("   "), "");
  EXPECT_EQ(trim_trailing_blanks(""), "");
}

TEST(OptionText, SplitsAtTheFirstEquals) {
  struct row {
    const char* arg;
    bool has_equals;
    const char* key;
    const char* value;
  };
  // The key loses its trailing blanks, and so does the value ("lp  =6  " gives "lp" and "6").
  // Later equals signs stay in the value. An argument with no equals sign gives has_equals false
  // and both parts empty.
  const row rows[] = {
      {"lp=6", true, "lp", "6"},
      {"outputmap=a=b.map", true, "outputmap", "a=b.map"},
      {"lp  =6  ", true, "lp", "6"},
      {"=5", true, "", "5"},
      {"lp=", true, "lp", ""},
      {"lp", false, "", ""},
  };
  for (const row& r : rows) {
    const option_argument o = split_option(r.arg);
    EXPECT_EQ(o.has_equals, r.has_equals) << r.arg;
    EXPECT_EQ(o.key, r.key) << r.arg;
    EXPECT_EQ(o.value, r.value) << r.arg;
  }
}

TEST(OptionText, FileNameIsTheWholeValueWithOnePairOfQuotesRemoved) {
  struct row {
    const char* value;
    const char* name;
  };
  const row rows[] = {
      {"maps/out.mrc", "maps/out.mrc"},
      {"my map,1.mrc  ", "my map,1.mrc"},
      {"'maps/out.mrc'", "maps/out.mrc"},
      {"\"a b.map\"", "a b.map"},
      {"''x''", "'x'"},
      {"'x\"", "'x\""},  // unmatched marks are part of the name
      {"'", "'"},
  };
  // Trailing blanks are dropped and at most one matching outer pair of quotes is stripped, so
  // "''x''" keeps its inner pair and a lone quote is itself the name.
  for (const row& r : rows) EXPECT_EQ(file_name_value(r.value, "outputmap"), r.name) << r.value;
}

TEST(OptionText, EmptyFileNameFailsNamingTheOption) {
  // Each value is empty once trimmed or unquoted, and the thrown error must mention the option
  // name that was passed in.
  for (const char* value : {"", "   ", "''", "\"\""}) {
    try {
      file_name_value(value, "FFT1davg");
      ADD_FAILURE() << "accepted [" << value << "]";
    } catch (const error& e) {
      EXPECT_NE(std::string(e.what()).find("FFT1davg"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vell
