// Number texts for console lines: the shortest decimal form that reads back to the same value.
#pragma once

#include <string>

namespace vell {

// "300", "2.392", "0.07", "-1.5e-07", "nan", "inf": as few digits as still
// give back exactly the value when read as the same type.
std::string list_real(float v);
std::string list_real(double v);

// The truth-value letters of list output: T for true, F for false.
inline char list_truth(bool v) {
  return v ? 'T' : 'F';
}

}  // namespace vell
