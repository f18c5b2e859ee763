// Exit statuses and the one guarded entry that turns a run's failure into a message and status 1.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

namespace vell {

constexpr int exit_done = 0;    // completed run
constexpr int exit_failed = 1;  // file, value, limit or allocation error: message on the error stream
constexpr int exit_usage = 2;   // wrong command line: usage printed

// Runs `body` and returns its status. A failure raised inside (fail(), an
// allocation that cannot be made, an array beyond the addressable size) is
// caught here once: `out` is flushed, "program: message" goes to `err`, and
// the status is exit_failed. When the body returns, `out` is flushed and
// checked: if any of its output was lost, whatever the body's status, the
// run ends the same way with "standard output" named as the failed file.
int run_guarded(std::string_view program, std::ostream& out, std::ostream& err,
                const std::function<int()>& body);

}  // namespace vell
