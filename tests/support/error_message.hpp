// The message a call ends the run with, for tests that check the whole text.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "shared/error.hpp"

namespace vell::test {

// what() of the error `call` throws, or "(no error)" when it returns.
template <class F>
std::string error_message_of(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const error& e) {
    return e.what();
  }
  return "(no error)";
}

// One row of a table of calls that must end the run: what the row tries,
// the call, and the cause its message must give.
struct refusal {
  const char* what;
  std::function<void()> call;
  const char* cause;
};

}  // namespace vell::test
