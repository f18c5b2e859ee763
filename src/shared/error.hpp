// The one error path: every failure names its file or option and the cause.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vell {

// Thrown by fail(); main() catches it once, prints what() and exits 1.
struct error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends the current run: `where` is the file name or option key, `why` the cause.
[[noreturn]] void fail(std::string_view where, std::string_view why);

}  // namespace vell
