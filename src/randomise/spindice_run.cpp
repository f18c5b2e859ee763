// The randomiser's pass over its input: read, turn and write record by record until the input ends.
#include "randomise/spindice_run.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "randomise/randomise_record.hpp"
#include "randomise/slot_draw.hpp"
#include "shared/error.hpp"
#include "shared/list_output.hpp"
#include "shared/orientation_record.hpp"
#include "shared/sym_ops.hpp"

namespace vell {

namespace {

// An angle that is not a finite number turns the whole rotation into
// not-a-number, and the record would be written with NaN angles as if it had
// been randomised. The other fields are only passed through, so they may
// hold anything the fixed form can write back.
void check_angles(const free_format_file& in, std::int64_t record, const orientation_record& r) {
  const struct {
    const char* name;
    float value;
  } angles[] = {{"theta", r.theta}, {"phi", r.phi}, {"psi", r.psi}};
  for (const auto& a : angles) {
    if (!std::isfinite(a.value)) {
      fail(in.path() + ":" + std::to_string(in.line_number()), "record ", record, ": ", a.name,
           " is not a finite number (", a.value, ")");
    }
  }
}

// Finite angles beyond about 1e38 degrees overflow single precision on their
// way to radians; what comes out is not-a-number again.
void check_turned(const free_format_file& in, std::int64_t record, const orientation_record& was,
                  const orientation_record& turned) {
  if (std::isfinite(turned.theta) && std::isfinite(turned.phi) && std::isfinite(turned.psi)) {
    return;
  }
  fail(in.path() + ":" + std::to_string(in.line_number()), "record ", record, ": the angles ",
       was.theta, ", ", was.phi, ", ", was.psi,
       " are too large to make a rotation in single precision");
}

}  // namespace

void spindice_run(free_format_file& in, record_sink& out, const uniform_source& next_u,
                  std::ostream& console) {
  sym_ops ops;
  fill_icos_ops(ops);
  // One record variable for the whole run: a null item or a slash leaves a
  // field as the previous record had it.
  orientation_record rec;
  std::string line;
  for (std::int64_t record = 1;; ++record) {
    switch (try_read_orientation_record(in, rec)) {
      case free_format_file::status::ok:
        break;
      case free_format_file::status::end_of_file:
        if (in.items_read() == 0) return;
        fail(in.path(), in.last_error());
      case free_format_file::status::bad_value:
        fail(in.path() + ":" + std::to_string(in.line_number()), in.last_error());
    }
    check_angles(in, record, rec);
    const std::int32_t k = draw_slot(next_u());
    const orientation_record turned = randomise_record(rec, k, ops);
    check_turned(in, record, rec, turned);
    rec = turned;
    console << ' ' << k << ' ' << list_real(rec.theta) << ' ' << list_real(rec.phi) << ' '
            << list_real(rec.psi) << '\n';
    line = format_orientation_record(rec);
    line += '\n';
    out.write_line(line);
  }
}

}  // namespace vell
