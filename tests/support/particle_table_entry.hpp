// The entry a record number has in a particle table, as the readers place it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reconstruct/run_settings.hpp"

namespace vell::test {

// Entry p sits at index p - first, formed in 64 bits (first may be far below
// 1); a number outside the table is an error of the test.
inline const particle_record& table_entry(const particle_table& t, std::int32_t p) {
  return t.entries.at(static_cast<std::size_t>(static_cast<std::int64_t>(p) - t.first));
}

}  // namespace vell::test
