// Pinning float results to their exact bytes: a fixed input sequence and a hash of the bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vell::testing {

// `count` exact floats in [-1, 1) from a fixed integer sequence: the same
// values on every compiler and library, unlike the standard distributions.
std::vector<float> sequence_values(std::int64_t count, std::uint64_t seed);

// 64-bit FNV-1a over the bytes of the arrays, one after another.
std::uint64_t bytes_hash(std::initializer_list<const std::vector<float>*> arrays);

}  // namespace vell::testing
