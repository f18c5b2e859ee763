// Fuzz target: free-format reading of option values and of orientation records from a file.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "shared/error.hpp"
#include "shared/free_format.hpp"

namespace {

// Piece 1 is an option value, piece 2 a file of records.
void read_option_value(std::string_view value) {
  std::int32_t i = 7;
  float r = 7;
  std::string t = "kept";
  const std::array<vell::ff_target, 3> mixed{&i, &r, &t};
  try {
    vell::read_values(value, "opt", mixed);
  } catch (const vell::error&) {
  }
  try {
    const float one = vell::parse_real_item(value, "opt");
    // An item that reads as a real reads the same through the record reader.
    float again = 0;
    const std::array<vell::ff_target, 1> single{&again};
    if (value.find_first_of(" ,/\t'\"") == std::string_view::npos) {
      vell::read_values(value, "opt", single);
      vell::fuzz::require(std::isnan(one) ? std::isnan(again) : one == again,
                          "an item read alone and as a record gave two values");
    }
  } catch (const vell::error&) {
  }
  try {
    (void)vell::parse_int_item(value, "opt");
  } catch (const vell::error&) {
  }
}

void read_record_file(std::string_view text) {
  vell::fuzz::clear_scratch();
  vell::fuzz::write_bytes("records.ort", text);
  // The shape of an orientation record: numbers, then a name.
  std::int32_t number = 0;
  std::array<float, 8> values{};
  std::string name;
  const std::array<vell::ff_target, 10> record{&number,    &values[0], &values[1], &values[2],
                                               &values[3], &values[4], &values[5], &values[6],
                                               &values[7], &name};
  try {
    vell::free_format_file in("records.ort");
    // Each call consumes at least one line, so the loop ends with the file.
    for (std::int64_t calls = 0;; ++calls) {
      const std::int64_t before = in.line_number();
      const auto status = in.try_read_record(record);
      if (status == vell::free_format_file::status::end_of_file) break;
      vell::fuzz::require(in.line_number() > before, "a record read consumed no line");
      vell::fuzz::require(calls < 1'000'000, "record reading does not end");
    }
  } catch (const vell::error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = vell::fuzz::split_pieces(data, size, 2);
  read_option_value(pieces[0]);
  read_record_file(pieces[1]);
  return 0;
}
