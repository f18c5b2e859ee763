// The one error path: every failure names its file or option and the cause.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace vell {

// Thrown by fail(); main() catches it once, prints what() and exits 1.
struct error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace error_detail {

void append_text(std::string& msg, std::string_view text);
void append_integer(std::string& msg, long long v);
void append_unsigned(std::string& msg, unsigned long long v);
// Shortest text that reads back as the same value, in the value's own precision.
void append_real(std::string& msg, float v);
void append_real(std::string& msg, double v);
[[noreturn]] void throw_error(std::string_view where, const std::string& why);
// The system's text for an error number; 0 (no cause recorded) gives "unknown cause".
std::string_view cause_text(int errnum);

template <class>
inline constexpr bool unsupported_part = false;

template <class T>
void append_part(std::string& msg, const T& part) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_text(msg, std::string_view(part));
  } else if constexpr (std::is_same_v<T, char>) {
    append_text(msg, std::string_view(&part, 1));
  } else if constexpr (std::is_same_v<T, bool>) {
    static_assert(unsupported_part<T>, "say in words what a flag means");
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_integer(msg, part);
  } else if constexpr (std::is_integral_v<T>) {
    append_unsigned(msg, part);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    append_real(msg, part);
  } else {
    static_assert(unsupported_part<T>, "a message part is text or a number");
  }
}

}  // namespace error_detail

// Ends the current run: `where` is the file name or option key; the parts,
// text and numbers, are joined into the cause.
template <class... Parts>
[[noreturn]] void fail(std::string_view where, const Parts&... parts) {
  std::string why;
  (error_detail::append_part(why, parts), ...);
  error_detail::throw_error(where, why);
}

// A broken invariant of the program itself (a caller handing a kernel arrays
// of the wrong size, say), which no file or option can cause: reported as
// "internal error: <what>: <cause>" through the same path, so that it is
// never taken for a fault of the user's input.
template <class... Parts>
[[noreturn]] void fail_internal(std::string_view what, const Parts&... parts) {
  std::string why(what);
  why.append(": ");
  (error_detail::append_part(why, parts), ...);
  error_detail::throw_error("internal error", why);
}

// As fail(), with the system's cause (errno at the call) appended after ": ".
template <class... Parts>
[[noreturn]] void sys_fail(std::string_view where, const Parts&... parts) {
  const int cause = errno;  // before anything below can change it
  std::string why;
  (error_detail::append_part(why, parts), ...);
  why.append(": ").append(error_detail::cause_text(cause));
  error_detail::throw_error(where, why);
}

}  // namespace vell
