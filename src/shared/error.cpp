// The one error path: every failure names its file or option and the cause.
#include "shared/error.hpp"

#include <charconv>
#include <cstring>

namespace vell::error_detail {

namespace {

template <class T>
void append_chars(std::string& msg, T v) {
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  msg.append(buf, r.ptr);
}

}  // namespace

void append_text(std::string& msg, std::string_view text) {
  msg.append(text);
}
void append_integer(std::string& msg, long long v) {
  append_chars(msg, v);
}
void append_unsigned(std::string& msg, unsigned long long v) {
  append_chars(msg, v);
}
void append_real(std::string& msg, float v) {
  append_chars(msg, v);
}
void append_real(std::string& msg, double v) {
  append_chars(msg, v);
}

void throw_error(std::string_view where, const std::string& why) {
  // Option keys are never empty, so an empty `where` is a file named by an
  // empty argument; a message starting with a bare ": " would hide that.
  if (where.empty()) where = "(empty file name)";
  std::string msg;
  msg.reserve(where.size() + why.size() + 2);
  msg.append(where).append(": ").append(why);
  throw error(msg);
}

std::string_view cause_text(int errnum) {
  if (errnum == 0) return "unknown cause";
  return std::strerror(errnum);
}

}  // namespace vell::error_detail
