// Exit statuses and the one guarded entry that turns a run's failure into a message and status 1.
#include "shared/program_entry.hpp"

#include <new>
#include <stdexcept>

#include "shared/error.hpp"

namespace vell {

int run_guarded(std::string_view program, std::ostream& out, std::ostream& err,
                const std::function<int()>& body) {
  try {
    return body();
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
