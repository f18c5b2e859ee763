// The randomiser's output file behind its record sink: written line by line, cut to what the run
// wrote.
#pragma once

#include <memory>
#include <string>

#include "randomise/record_sink.hpp"

namespace vell {

class record_output : public record_sink {
 public:
  // Called once the run has completed: the file ends with the last line written.
  virtual void commit() = 0;
};

// Opens the output by its name as given (a link is followed, a device is
// written to), creating it when missing but not emptying it: a run that
// fails before its first record leaves an existing file unchanged. A
// regular file is cut to length at the first line written and at commit(),
// so no tail of an older, longer file remains; any other file is never cut.
std::unique_ptr<record_output> open_record_output(const std::string& path);

}  // namespace vell
