// Dividing a run of independent items (planes, lines, groups of lines, elements) among a worker
// pool's members: the one rule for who takes which items.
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
// contiguous, in order, and together every item exactly once. Each bound is
// formed as q m + r m / members (count = q members + r), the same integer
// without the product count m, which could overflow.
inline item_range member_share(std::int64_t count, std::int32_t member, std::int32_t members) {
  const std::int64_t q = count / members;
  const std::int64_t r = count % members;
  return {q * member + r * member / members, q * (member + 1) + r * (member + 1) / members};
}

// Calls f(begin, end) on every member of the pool with its share of
// [0, count); a member whose share is empty makes no call, and no call is made
// for count <= 0. With one member the whole range runs on the calling thread.
// The items must be independent: what one writes no other reads or writes.
template <class F>
void for_each_share(worker_pool& pool, std::int64_t count, F&& f) {
  if (count <= 0) return;
  const std::int32_t members = pool.size();
  if (members == 1) {
    f(std::int64_t{0}, count);
    return;
  }
  pool.run([&](std::int32_t member) {
    const item_range r = member_share(count, member, members);
    if (r.begin < r.end) f(r.begin, r.end);
  });
}

// As above with a team that may be absent: without one the whole range runs on
// the calling thread.
template <class F>
void for_each_share(worker_pool* team, std::int64_t count, F&& f) {
  if (team != nullptr) {
    for_each_share(*team, count, f);
  } else if (count > 0) {
    f(std::int64_t{0}, count);
  }
}

}  // namespace vell
