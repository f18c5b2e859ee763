// Exit statuses and the one guarded entry that turns a run's failure into a message and status 1.
#include "shared/program_entry.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>

#include "shared/error.hpp"

namespace vell {

namespace {

// The console lines are the run's only log, so a run whose standard output
// could not take them (a full disk, a pipe whose reader has gone) has not
// succeeded. Flushing first brings out a failure still held in a buffer.
void require_console_written(std::ostream& out) {
  errno = 0;  // a stream that failed earlier leaves no cause to report now
  out.flush();
  if (out) return;
  if (errno != 0) sys_fail("standard output", "write failed");
  fail("standard output", "write failed");
}

}  // namespace

int run_guarded(std::string_view program, std::ostream& out, std::ostream& err,
                const std::function<int()>& body) {
  try {
    const int status = body();
    require_console_written(out);
    return status;
  } catch (const error& e) {
    out.flush();
    err << program << ": " << e.what() << '\n';
  } catch (const std::bad_alloc&) {
    out.flush();
    err << program << ": not enough memory for the run's arrays\n";
  } catch (const std::length_error&) {
    out.flush();
    err << program << ": an array of the run would exceed the addressable size\n";
  }
  return exit_failed;
}

}  // namespace vell
