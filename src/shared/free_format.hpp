// List-directed (free-format) reading of option values and orientation records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vell {

// Where one item of a record goes. A null item (leading comma, two commas in a
// row) or the part of a record after a slash leaves its target unchanged.
using ff_target = std::variant<std::int32_t*, float*, std::string*>;

// Reads one record from an option value. `source` names the option (for
// example "maxFR") in error messages. Fails when a wanted item is missing
// (empty value, too few values) or is not of its target's type.
void read_values(std::string_view text, std::string_view source,
                 std::span<const ff_target> targets);

// read_values for an option that takes a single item.
void read_one(std::string_view text, std::string_view source, ff_target target);

// Conversions of one item's text, also used by read_values; fail() with
// `source` and the offending text when the text is not of the type.
std::int32_t parse_int_item(std::string_view item, std::string_view source);
float parse_real_item(std::string_view item, std::string_view source);

// A text file read record by record, as the orientation readers need it.
class free_format_file {
 public:
  explicit free_format_file(const std::string& path);  // fails when it cannot be opened

  enum class status { ok, end_of_file, bad_value };

  // Reads one record starting on the next unread line, taking missing values
  // from following lines (blank lines skipped) and ignoring the rest of the
  // last line used. end_of_file: the file ended before the record was
  // complete. bad_value: an item did not fit its target; the rest of that
  // line is dropped and reading goes on with the next line.
  status try_read_record(std::span<const ff_target> targets);
  // As try_read_record, but any status other than ok ends the run via fail().
  void read_record(std::span<const ff_target> targets);
  // Consumes exactly one line, whatever it holds; fails at the end of the file.
  void skip_line();

  const std::string& path() const { return path_; }
  std::int64_t line_number() const { return line_no_; }  // lines consumed so far
  // Items (values and null items) the last try_read_record took before it
  // stopped: with end_of_file, 0 means the file ended between records.
  std::size_t items_read() const { return items_read_; }
  // Why the last try_read_record stopped short, as read_record reports it.
  const std::string& last_error() const { return last_error_; }

 private:
  bool next_line(std::string& line);
  std::ifstream in_;
  std::string path_;
  std::string line_;
  std::string last_error_;
  std::int64_t line_no_ = 0;
  std::size_t items_read_ = 0;
};

}  // namespace vell
