// The guarded entry: a body's status passes through, every failure becomes one message and status 1.
#include "shared/program_entry.hpp"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <vector>

#include "shared/error.hpp"

namespace vell {
namespace {

TEST(ProgramEntry, PassesTheBodysStatusThrough) {
  for (int status : {exit_done, exit_usage, exit_failed}) {
    std::ostringstream out, err;
    EXPECT_EQ(run_guarded("prog", out, err, [&] { return status; }), status);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(ProgramEntry, FailureBecomesOneLineNamingProgramAndPlace) {
  std::ostringstream out, err;
  const int status = run_guarded("mapvell", out, err, [&]() -> int {
    out << " before\n";
    fail("in.mrc", "file ends inside the map values");
  });
  EXPECT_EQ(status, exit_failed);
  EXPECT_EQ(out.str(), " before\n");
  EXPECT_EQ(err.str(), "mapvell: in.mrc: file ends inside the map values\n");
}

TEST(ProgramEntry, AllocationFailuresEndWithStatusOne) {
  std::ostringstream out, err;
  EXPECT_EQ(run_guarded("p", out, err, []() -> int { throw std::bad_alloc(); }), exit_failed);
  EXPECT_NE(err.str().find("p: not enough memory"), std::string::npos) << err.str();
  std::ostringstream err2;
  EXPECT_EQ(run_guarded("p", out, err2,
                        []() -> int {
                          std::vector<double> v;
                          v.reserve(v.max_size() + 1);  // throws length_error
                          return 0;
                        }),
            exit_failed);
  EXPECT_NE(err2.str().find("p: "), std::string::npos) << err2.str();
}

}  // namespace
}  // namespace vell
