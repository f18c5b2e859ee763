// Reading the orientation file(s) into the particle table, CTF groups, particle selection.
#include "reconstruct/orientation_readers.hpp"

#include <array>
#include <cmath>

#include "reconstruct/particle_pass.hpp"
#include "shared/error.hpp"
#include "shared/free_format.hpp"
#include "shared/list_output.hpp"
#include "shared/orientation_record.hpp"

namespace vell {

namespace {

// Numbers runs of consecutive entries whose defocus pair and astigmatism
// angle are exactly equal. The starting triple (-1, -2, -1) lets a first
// entry that holds exactly those values keep group 0.
struct ctf_grouping {
  std::int32_t count = 0;
  float defocus1 = -1.0f;
  float defocus2 = -2.0f;
  float astig_angle = -1.0f;

  void assign(particle_record& e) {
    const orientation_record& r = e.orientation;
    if (r.defocus1 == defocus1 && r.defocus2 == defocus2 && r.astig_angle == astig_angle) {
      e.ctf_group = count;
      return;
    }
    ++count;
    e.ctf_group = count;
    defocus1 = r.defocus1;
    defocus2 = r.defocus2;
    astig_angle = r.astig_angle;
  }
};

// Reads the next record into a new entry at the end of the table.
particle_record& read_entry(free_format_file& f, particle_table& table) {
  particle_record& e = table.entries.emplace_back();
  read_orientation_record(f, e.orientation);
  return e;
}

// The centre-shift test: radius in single precision against the bound taken
// as a real. A not-a-number shift fails it.
bool shift_within(const orientation_record& e, std::int32_t bound) {
  const float r = std::sqrt(e.shift_x * e.shift_x + e.shift_y * e.shift_y);
  return r <= static_cast<float>(bound);
}

void start_table(const run_settings& s, particle_table& table) {
  table.first = s.first;
  table.entries.clear();
}

// The number in the file of the record that entry i holds: lines before
// `first` are skipped, none when first is 1 or less.
std::int64_t record_number(const particle_table& t, std::size_t i) {
  return static_cast<std::int64_t>(i) + (t.first > 1 ? t.first : 1);
}

void refuse_non_finite(const std::string& file, std::int64_t record, const char* field, float v) {
  if (!std::isfinite(v)) {
    fail(file, "record ", record, ": ", field, " is ", v, ", not a finite number");
  }
}

// What the drivers compute with must be finite. A non-finite angle makes every
// sample of its particle not-a-number, and the insertion drops such samples
// without a word; a non-finite shift or defocus carries not-a-number through
// the particle's transform or CTF table into the whole map. The selection's
// comparisons (score against mincc, shift against bound, defocus2 against
// 0.001, the CTF groups' triples) are defined for any value and are kept:
// what they pass over is never computed with.
void check_selected_values(const run_settings& s, const particle_table& t) {
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const particle_record& e = t.entries[i];
    if (!e.selected) continue;
    const orientation_record& r = e.orientation;
    const std::int64_t record = record_number(t, i);
    refuse_non_finite(s.ort_name, record, "theta", r.theta);
    refuse_non_finite(s.ort_name, record, "phi", r.phi);
    refuse_non_finite(s.ort_name, record, "psi", r.psi);
    refuse_non_finite(s.ort_name, record, "shift_x", r.shift_x);
    refuse_non_finite(s.ort_name, record, "shift_y", r.shift_y);
    if (s.applyCTF && !std::isfinite(ctf_defocus(r))) {
      refuse_non_finite(s.ort_name, record, "defocus1", r.defocus1);
      refuse_non_finite(s.ort_name, record, "defocus2", r.defocus2);
      fail(s.ort_name, "record ", record, ": the mean of defocus1 ", r.defocus1, " and defocus2 ",
           r.defocus2, " is not a finite number");
    }
  }
}

// The first three lines of both readers' reports.
void print_selection_counts(std::ostream& out, std::int64_t total, std::int64_t used) {
  out << " Total particle: " << total << '\n';
  out << " Used  particle: " << used << '\n';
  out << " Discard particle: " << total - used << '\n';
}

}  // namespace

particle_selection read_orientations(const run_settings& s, particle_table& table,
                                     std::ostream& out) {
  const std::int64_t first = s.first;
  const std::int64_t last = s.last;
  const std::int64_t total = last - first + 1;
  start_table(s, table);

  free_format_file f(s.ort_name);
  for (std::int64_t i = 1; i < first; ++i) f.skip_line();

  ctf_grouping groups;
  double sum = 0;
  double sum_sq = 0;
  const bool automatic = s.mincc == 0;
  for (std::int64_t p = first; p <= last; ++p) {
    particle_record& e = read_entry(f, table);
    // One score that is not finite would make the mean, sigma and so the
    // automatic threshold not-a-number, and no particle would be selected.
    if (automatic && !std::isfinite(e.orientation.cc)) {
      fail(s.ort_name, "record ", record_number(table, table.entries.size() - 1), ": cc is ",
           e.orientation.cc, ", not a finite number; the automatic mincc needs finite scores");
    }
    const double c = e.orientation.cc;
    sum += c;
    sum_sq += c * c;
    groups.assign(e);
  }

  // With no record read there is nothing to average: report 0 and 0.
  double mean = 0;
  double sigma = 0;
  if (total > 0) {
    mean = sum / static_cast<double>(total);
    const double variance = sum_sq / static_cast<double>(total) - mean * mean;
    // Equal scores can leave the difference a rounding step below 0.
    sigma = variance < 0 ? 0.0 : std::sqrt(variance);
  }
  particle_selection result;
  result.mincc = s.mincc;
  if (automatic) {
    const double factor = 1.196f;
    result.mincc = static_cast<float>(mean - factor * sigma);
  }

  std::int64_t used = 0;
  for (particle_record& e : table.entries) {
    orientation_record& r = e.orientation;
    if (s.bound < 0) {
      e.selected = r.cc >= result.mincc;
      if (e.selected) {
        r.shift_x = 0;
        r.shift_y = 0;
      }
    } else {
      e.selected = r.cc >= result.mincc && shift_within(r, s.bound);
    }
    if (e.selected) ++used;
  }
  check_selected_values(s, table);

  print_selection_counts(out, total, used);
  out << " mean,sigma: " << list_real(mean) << ' ' << list_real(sigma) << '\n';
  out << " minCC: " << list_real(result.mincc) << '\n';
  out << " Image group: " << groups.count << '\n';

  result.selected_count = static_cast<std::int32_t>(used);
  result.ctf_group_count = groups.count;
  return result;
}

particle_selection read_orientation_pairs(const run_settings& s, particle_table& table,
                                          std::ostream& out) {
  const std::int64_t first = s.first;
  const std::int64_t last = s.last;
  const std::int64_t total = last - first + 1;
  start_table(s, table);

  free_format_file f1(s.ort_name);
  free_format_file f2(s.ort2_name);
  for (std::int64_t i = 1; i < first; ++i) {
    f1.skip_line();
    f2.skip_line();
  }

  ctf_grouping groups;
  std::int64_t stable = 0;
  std::int64_t used = 0;
  for (std::int64_t p = first; p <= last; ++p) {
    particle_record& e = read_entry(f1, table);
    const orientation_record& r = e.orientation;
    orientation_record second;
    read_orientation_record(f2, second);
    groups.assign(e);
    if (r.theta == second.theta && r.phi == second.phi && r.psi == second.psi) {
      ++stable;
      e.selected = true;
    } else {
      // No special meaning for a negative bound here: nothing passes it.
      e.selected = r.cc >= s.mincc && shift_within(r, s.bound);
    }
    if (e.selected) ++used;
  }
  check_selected_values(s, table);

  print_selection_counts(out, total, used);
  out << " Stable orientation: " << stable << '\n';
  out << " minCC: " << list_real(s.mincc) << '\n';

  particle_selection result;
  result.mincc = s.mincc;
  result.selected_count = static_cast<std::int32_t>(used);
  result.ctf_group_count = groups.count;
  return result;
}

std::int64_t count_orientation_records(const std::string& path) {
  free_format_file f(path);
  std::int32_t number = 0;
  std::array<float, 5> reals{};
  const std::array<ff_target, 6> targets{&number,   &reals[0], &reals[1],
                                         &reals[2], &reals[3], &reals[4]};
  std::int64_t count = 0;
  while (f.try_read_record(targets) != free_format_file::status::end_of_file) ++count;
  return count;
}

}  // namespace vell
