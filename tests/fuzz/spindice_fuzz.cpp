// Fuzz target: the randomiser's record loop in memory, then the whole spindice run on files.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "randomise/record_sink.hpp"
#include "randomise/spindice_cli.hpp"
#include "randomise/spindice_run.hpp"
#include "shared/error.hpp"
#include "shared/free_format.hpp"

namespace {

// Collects every line the run hands to the sink, so the checks after the run can count the records
// and look at each one.
struct kept_lines final : vell::record_sink {
  std::vector<std::string> lines;
  void write_line(std::string_view line) override { lines.emplace_back(line); }
};

// The first input byte picks the draws, the rest is the orientation file.
void record_loop(std::uint8_t pick, std::string_view text) {
  vell::fuzz::clear_scratch();
  vell::fuzz::write_bytes("in.ort", text);
  // Seeded from the first input byte, so every input replays the same draws.
  std::uint32_t state = pick;
  const vell::uniform_source next_u = [&state] {
    // The state is unsigned 32-bit, so this step wraps modulo 2^32.
    state = state * 1664525u + 1013904223u;
    // Keeps the top 24 bits and scales them by 2^-24, giving a float in [0, 1) that is exact in
    // single precision. For seed 0, the first state is 1013904223; shifting it right by 8 gives
    // 3960563, which maps to about 0.236.
    return static_cast<float>(state >> 8) * 0x1p-24f;
  };
  kept_lines out;
  std::ostringstream console;
  // An error thrown here ends the run on bad input. The checks below still apply to whatever the
  // run wrote before it stopped.
  try {
    vell::free_format_file in("in.ort");
    vell::spindice_run(in, out, next_u, console);
  } catch (const vell::error&) {
  }
  // One console line per record written, each record one line.
  std::size_t console_lines = 0;
  for (char c : console.str()) console_lines += c == '\n';
  // Each record written must have echoed exactly one line to the console, even when the run ended
  // early.
  vell::fuzz::require(console_lines == out.lines.size(), "console and output records disagree");
  for (const std::string& line : out.lines) {
    // Rejects an empty record, a record without a final newline, and a record with a newline
    // before its end.
    vell::fuzz::require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
                        "an output record is not one line");
  }
}

void whole_run(std::uint8_t pick, std::string_view text) {
  vell::fuzz::clear_scratch();
  vell::fuzz::write_bytes("in.ort", text);
  const std::vector<std::string> args{"in.ort", "out.ort"};
  std::ostringstream out, err;
  // The first input byte is also passed to the whole run, so both stages see the same byte and the
  // same file text.
  const int status = vell::spindice_main(args, out, err, pick);
  vell::fuzz::require_status(status, out.str(), err.str());
  // A zero status must leave the output file behind.
  vell::fuzz::require(status != 0 || vell::fuzz::file_exists("out.ort"),
                      "a completed run left no output");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Empty input is skipped, because the first byte is needed to pick the draws.
  if (size == 0) return 0;
  // A view of the bytes after the first byte, with no copy.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  record_loop(data[0], text);
  // This stage starts by clearing the scratch files, so it does not depend on what record_loop
  // left behind.
  whole_run(data[0], text);
  return 0;
}
