// The randomiser's pass over its input: read, turn and write record by record until the input ends.
#pragma once

#include <ostream>

#include "randomise/random_table.hpp"
#include "randomise/record_sink.hpp"
#include "shared/free_format.hpp"

namespace vell {

// For each record of `in`: draws u from `next_u` and slot k = draw_slot(u),
// replaces the orientation by randomise_record with the randomiser's
// operator table, prints " k theta phi psi" to `console` and hands the fixed
// form of the record, with its line end, to `out`.
// The input ending between records (blank lines included) is the normal end.
// A value that cannot be read, the input ending inside a record, or an angle
// that is not a finite number (or so large that the rotation is not), fails
// naming the file and the line; the records before it have been written.
void spindice_run(free_format_file& in, record_sink& out, const uniform_source& next_u,
                  std::ostream& console);

}  // namespace vell
