// fail() and sys_fail(): the place, then the cause joined from text and numbers.
#include "shared/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace vell {
namespace {

template <class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

TEST(Fail, JoinsTextAndNumbers) {
  const std::string name = "maps/in.map";
  struct want_case {
    std::string got;
    std::string want;
  };
  const want_case cases[] = {
      {message_of([&] { fail(name, "file ends inside the map values"); }),
       "maps/in.map: file ends inside the map values"},
      {message_of([&] { fail(name, std::string("holds ") + "4 bytes"); }),
       "maps/in.map: holds 4 bytes"},
      {message_of([&] {
         fail("maxFR", "value ", std::int32_t{-3}, " is outside 1..", std::size_t{64}, '!');
       }),
       "maxFR: value -3 is outside 1..64!"},
      {message_of([&] {
         fail("f", std::numeric_limits<std::int64_t>::min(), " ",
              std::numeric_limits<std::uint64_t>::max());
       }),
       "f: -9223372036854775808 18446744073709551615"},
      // Reals in their own precision, shortest form that reads back the same.
      {message_of([&] { fail("apix", 0.1f, " ", 0.1, " ", 2.5e-7f, " ", -0.0); }),
       "apix: 0.1 0.1 2.5e-07 -0"},
      {message_of([&] { fail("", "cannot open for reading"); }),
       "(empty file name): cannot open for reading"},
      // A broken invariant names itself, never a file or option of the user's.
      {message_of([&] { fail_internal("spread", "grid edge ", 9, " is not ", 10); }),
       "internal error: spread: grid edge 9 is not 10"},
  };
  for (const want_case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SysFail, AppendsTheSystemCauseAsItWasAtTheCall) {
  errno = ENOENT;
  EXPECT_EQ(message_of([] { sys_fail("out.map", "cannot create a file in ", "dir"); }),
            std::string("out.map: cannot create a file in dir: ") + std::strerror(ENOENT));
  errno = 0;
  EXPECT_EQ(message_of([] { sys_fail("out.map", "write failed"); }),
            "out.map: write failed: unknown cause");
}

}  // namespace
}  // namespace vell
