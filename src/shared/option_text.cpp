// Command-line text shared by the programs: trailing blanks, key=value arguments, file-name values.
#include "shared/option_text.hpp"

#include "shared/error.hpp"

namespace vell {

std::string_view trim_trailing_blanks(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  // Text that is empty or all blanks gives npos and so an empty view; for "ab  " end is 1 and "ab"
  // is kept.
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

option_argument split_option(std::string_view arg) {
  const std::size_t eq = arg.find('=');
  // Without '=' the result is the default: has_equals false, with an empty key and value.
  if (eq == std::string_view::npos) return {};
  return {true, trim_trailing_blanks(arg.substr(0, eq)), trim_trailing_blanks(arg.substr(eq + 1))};
}

std::string file_name_value(std::string_view value, std::string_view key) {
  value = trim_trailing_blanks(value);
  // The quotes must match and be two separate characters: "'a b'" becomes a b, while a lone "'" is
  // kept as it is.
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  // A value of '' becomes empty once its quotes are removed, so it fails here.
  if (value.empty()) fail(key, "no file name after '='");
  return std::string(value);
}

}  // namespace vell
