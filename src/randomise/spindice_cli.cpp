// The spindice program: command line, the two files, the random table and the run.
#include "randomise/spindice_cli.hpp"

#include <sys/stat.h>

#include <string_view>

#include "randomise/random_table.hpp"
#include "randomise/spindice_run.hpp"
#include "shared/error.hpp"
#include "shared/free_format.hpp"
#include "shared/option_text.hpp"
#include "shared/output_file.hpp"
#include "shared/program_entry.hpp"
#include "shared/same_file.hpp"

namespace vell {

namespace {

// Each output line goes straight to the file as it is made, so a run that
// fails keeps the records written before the failure.
class output_lines final : public record_sink {
 public:
  explicit output_lines(const std::string& name) : file_(name, output_mode::records) {}
  void write_line(std::string_view line) override { file_.write_exact(line.data(), line.size()); }
  void commit() { file_.commit(); }

 private:
  output_file file_;
};

// What can be known of the two files before the output is opened. A
// directory opens for reading but fails only at its first read, after the
// output would exist. The first write would destroy the records still to be
// read, so an output that leads to the input file, by the same name or
// through a link, is refused before anything is written.
void check_files(const std::string& in_name, const std::string& out_name) {
  struct stat in_st {};
  if (::stat(in_name.c_str(), &in_st) != 0) sys_fail(in_name, "cannot examine the file");
  if (S_ISDIR(in_st.st_mode)) fail(in_name, "is a directory, not an orientation file");
  if (same_file(in_name, out_name)) {
    fail(out_name, "is the input file " + in_name + "; the output must be another file");
  }
}

}  // namespace

int spindice_main(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                  std::uint32_t tick) {
  return run_guarded("spindice", out, err, [&]() -> int {
    if (args.size() != 2) {
      out << " Usage:spindice ort.dat ort_rand.dat!\n";
      return exit_usage;
    }
    // Names are taken whole: cutting a long one would write to another file.
    const std::string in_name(trim_trailing_blanks(args[0]));
    const std::string out_name(trim_trailing_blanks(args[1]));

    free_format_file in(in_name);  // read only: a missing input is an error, never created
    check_files(in_name, out_name);
    output_lines output(out_name);
    random_table table(tick);
    spindice_run(
        in, output, [&table] { return table.next(); }, out);
    output.commit();
    return exit_done;
  });
}

}  // namespace vell
