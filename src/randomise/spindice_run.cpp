// The randomiser's pass over its input: read, turn and write record by record until the input ends.
#include "randomise/spindice_run.hpp"

#include <string>

#include "randomise/randomise_record.hpp"
#include "randomise/randomiser_ops.hpp"
#include "randomise/slot_draw.hpp"
#include "shared/error.hpp"
#include "shared/list_output.hpp"
#include "shared/orientation_record.hpp"

namespace vell {

void spindice_run(free_format_file& in, record_sink& out, const uniform_source& next_u,
                  std::ostream& console) {
  sym_ops ops;
  fill_icos_ops(ops);
  // One record variable for the whole run: a null item or a slash leaves a
  // field as the previous record had it.
  orientation_record rec;
  std::string line;
  for (;;) {
    switch (try_read_orientation_record(in, rec)) {
      case free_format_file::status::ok:
        break;
      case free_format_file::status::end_of_file:
        if (in.items_read() == 0) return;
        fail(in.path(), in.last_error());
      case free_format_file::status::bad_value:
        fail(in.path() + ":" + std::to_string(in.line_number()), in.last_error());
    }
    const std::int32_t k = draw_slot(next_u());
    rec = randomise_record(rec, k, ops);
    console << ' ' << k << ' ' << list_real(rec.theta) << ' ' << list_real(rec.phi) << ' '
            << list_real(rec.psi) << '\n';
    line = format_orientation_record(rec);
    line += '\n';
    out.write_line(line);
  }
}

}  // namespace vell
