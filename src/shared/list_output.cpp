// Number texts for console lines: the shortest decimal form that reads back to the same value.
#include "shared/list_output.hpp"

#include <array>
#include <charconv>

namespace vell {

namespace {

template <class T>
std::string shortest(T v) {
  std::array<char, 64> buf;
  // 64 characters hold every float and double in shortest form, so this cannot run short.
  const std::to_chars_result r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

}  // namespace

std::string list_real(float v) {
  return shortest(v);
}
std::string list_real(double v) {
  return shortest(v);
}

}  // namespace vell
