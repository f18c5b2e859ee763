// Where the randomiser's output lines go: one call per record, in record order.
#pragma once

#include <string_view>

namespace vell {

class record_sink {
 public:
  virtual ~record_sink() = default;
  // One whole output line, its line end included. Called once per record,
  // right after the record's console line; a failure ends the run.
  virtual void write_line(std::string_view line) = 0;
};

}  // namespace vell
