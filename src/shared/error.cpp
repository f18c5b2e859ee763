// The one error path: every failure names its file or option and the cause.
#include "shared/error.hpp"

namespace vell {

void fail(std::string_view where, std::string_view why) {
  // Option keys are never empty, so an empty `where` is a file named by an
  // empty argument; a message starting with a bare ": " would hide that.
  if (where.empty()) where = "(empty file name)";
  std::string msg;
  msg.reserve(where.size() + why.size() + 2);
  msg.append(where).append(": ").append(why);
  throw error(msg);
}

}  // namespace vell
