// Command-line text shared by the programs: trailing blanks, key=value arguments, file-name values.
#pragma once

#include <string>
#include <string_view>

namespace vell {

// The text without its trailing blanks (a fixed-length argument slot is padded
// with blanks, so they are never part of a name or value). Tabs are kept.
std::string_view trim_trailing_blanks(std::string_view s);

// key=value split at the first '='; the key loses its trailing blanks, the
// value runs to the last non-blank character. Without '=' there is no option.
struct option_argument {
  bool has_equals = false;
  std::string_view key;
  std::string_view value;
};
option_argument split_option(std::string_view arg);

// A file name given as an option value is the whole value (blanks, commas and
// slashes included: maps/out.mrc is one name), with one pair of enclosing
// apostrophes or quotation marks removed. An empty name fails, naming `key`.
std::string file_name_value(std::string_view value, std::string_view key);

}  // namespace vell
