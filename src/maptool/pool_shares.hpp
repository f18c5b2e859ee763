// Dividing a run of independent items (planes, lines, groups of lines) among a worker pool's
// members.
#pragma once

#include <cstdint>

#include "shared/worker_pool.hpp"

namespace vell {

// Items [begin, end) of one member.
struct item_range {
  std::int64_t begin;
  std::int64_t end;
};

// Member m of `members` takes [count m / members, count (m + 1) / members):
// contiguous, in order, and together every item exactly once.
inline item_range member_share(std::int64_t count, std::int32_t member, std::int32_t members) {
  return {count * member / members, count * (member + 1) / members};
}

// Calls f(begin, end) on every member of the pool with its share of
// [0, count); a member whose share is empty makes no call. With one member
// the whole range runs on the calling thread. The items must be independent:
// what one writes no other reads or writes.
template <class F>
void for_each_share(worker_pool& pool, std::int64_t count, F&& f) {
  const std::int32_t members = pool.size();
  if (members == 1) {
    if (count > 0) f(std::int64_t{0}, count);
    return;
  }
  pool.run([&](std::int32_t member) {
    const item_range r = member_share(count, member, members);
    if (r.begin < r.end) f(r.begin, r.end);
  });
}

}  // namespace vell
