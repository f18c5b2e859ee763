// The one error path: every failure names its file or option and the cause.
#include "shared/error.hpp"

namespace vell {

void fail(std::string_view where, std::string_view why) {
  std::string msg;
  msg.reserve(where.size() + why.size() + 2);
  msg.append(where).append(": ").append(why);
  throw error(msg);
}

}  // namespace vell
