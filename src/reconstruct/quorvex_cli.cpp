// The quorvex program: command line, merge test, stack header, options, limits, readers, hand-off.
#include "reconstruct/quorvex_cli.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "reconstruct/grid_storage.hpp"
#include "reconstruct/merge_run.hpp"
#include "reconstruct/normal_driver.hpp"
#include "reconstruct/orientation_readers.hpp"
#include "reconstruct/partial_driver.hpp"
#include "reconstruct/radius_limits.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/free_format.hpp"
#include "shared/list_output.hpp"
#include "shared/option_text.hpp"
#include "shared/program_entry.hpp"
#include "shared/same_file.hpp"
#include "shared/sym_ops.hpp"
#include "shared/thread_count.hpp"

namespace vell {

namespace {

constexpr std::array<std::string_view, 21> usage_lines = {
    "============================================================================",
    "This program is used to preform 3D reconstruction in cartesian coordination.",
    "Usage:quorvex <img> <ort> <map3d> ...",
    "<img>:raw image stck",
    "<ort>:orientation and center file",
    "<map3d>:3D reconstruction",
    "maxFR=<50>: max Fourier radius used to reconstruct",
    "imgmask=<185>:raw image mask radius (integer/pixel)",
    "norm=<0,1>:2D image normalization",
    "applyCTF=<y>,apix=<2.392>,vol=<300>,Cs=<2.7>,ampw=<0.07>,bfactor=<.0>",
    "contrast_flip=y, use for contrast flip image",
    "firstpeak=<y,y1> ignore CTF until first peak,y1:-1 before first peak",
    "first=<1>",
    "last=<1000>",
    "<bound=10> center shift less than 10 pixels,-1 to force images center at(0,0)",
    "mincc=<0.1>: the minimal cc value of particle used to reconstruct",
    "sym=<I>:the default symmetry is C1,I:icos;O:octahedron,T:32 point group,D:222 point group",
    "[reclargimg=<y>]:larg image reconstruct",
    "map3d merge=y sT1.tnf..... to merge and reconstruct result from reclargimg",
    "wfun=<0,1>,interploate weight fucntion(0:sin,1:inverse distance)",
    "============================================================================",
};

// sym: the first character of one text item is the letter; after C or D the
// rest of the value must hold an integer (the axis order), which is not used.
void apply_sym(run_settings& s, std::string_view key, std::string_view value) {
  std::string text;
  read_one(value, key, &text);
  if (text.empty()) return;  // a null item leaves the letter as it was
  s.sym_letter = text[0];
  if (s.sym_letter == 'C' || s.sym_letter == 'D') {
    const std::size_t at = value.find(s.sym_letter);
    std::int32_t order = 0;
    read_one(value.substr(at + 1), key, &order);
  }
}

// wfun: one integer; from 2 on the value is read again as the integer and the
// weight parameter.
void apply_wfun(run_settings& s, std::string_view key, std::string_view value) {
  read_one(value, key, &s.wfun);
  if (s.wfun >= 2) {
    const std::array<ff_target, 2> both{&s.wfun, &s.wfun_param};
    read_values(value, key, both);
  }
}

// ort2: the file name is the whole value (blanks, commas and slashes
// included), with one pair of enclosing apostrophes or quotation marks removed.
void apply_ort2(run_settings& s, std::string_view key, std::string_view value) {
  s.ort2 = true;
  s.ort2_name = file_name_value(value, key);
}

void apply_firstpeak(run_settings& s, std::string_view key, std::string_view value) {
  s.firstpeak = true;
  std::string text;
  read_one(value, key, &text);
  const std::string_view two = std::string_view(text).substr(0, 2);
  if (two == "y1" || two == "Y1") s.firstpeak_y1 = true;
}

insertion_variant variant_of(const run_settings& s) {
  return s.reclargimg ? insertion_variant::partial : insertion_variant::normal;
}

// Limits the later steps rely on; each names the option whose value breaks it.
// This is the run's one check of the radius against the image edge.
void check_maxFR(const run_settings& s) {
  const std::int64_t n = s.box_size;
  const std::int64_t r = s.maxFR;
  if (r < 0) fail("maxFR", "must not be negative (got " + std::to_string(r) + ")");
  const std::int64_t top = largest_maxFR(variant_of(s), n);
  if (r <= top) return;
  if (s.reclargimg) {
    fail("maxFR", "with reclargimg it must not exceed n/2 = " + std::to_string(top) +
                      " for image edge " + std::to_string(n) + " (got " + std::to_string(r) + ")");
  }
  fail("maxFR", "maxFR + n/2 must not exceed n - 1, so at most " + std::to_string(top) +
                    " for image edge " + std::to_string(n) + " (got " + std::to_string(r) + ")");
}

// A value that is not a finite number has no meaning for most settings, and
// the arithmetic would carry it silently into the map: refused, naming the key.
void refuse_non_finite(std::string_view key, float v) {
  if (!std::isfinite(v)) fail(key, v, " is not a finite number");
}

// imgmask and mincc keep their infinities, which mean what any radius beyond
// the image or any threshold beyond every score means; not-a-number would
// switch the mask off or select no particle without a word.
void check_imgmask(const run_settings& s) {
  if (std::isnan(s.imgmask)) refuse_non_finite("imgmask", s.imgmask);
}

void check_mincc(const run_settings& s) {
  if (std::isnan(s.mincc)) refuse_non_finite("mincc", s.mincc);
}

void check_wfun(const run_settings& s) {
  if (s.wfun >= 2 && s.wfun <= 4) {
    refuse_non_finite("wfun", s.wfun_param);
    if (!(s.wfun_param > 0)) {
      fail("wfun", "weight function " + std::to_string(s.wfun) +
                       " needs a parameter above 0 (got " + list_real(s.wfun_param) + ")");
    }
  }
}

// The ridge length serves the linear weight (function 1) alone.
void check_ridgeLen(const run_settings& s) {
  if (s.wfun == 1) refuse_non_finite("ridgeLen", s.ridgeLen);
}

// The pixel size enters every header written (the cell lengths), with or
// without the CTF.
void check_apix(const run_settings& s) {
  refuse_non_finite("apix", s.apix);
  if (s.applyCTF && !(s.apix > 0)) {
    fail("apix", "with applyCTF the pixel size must be above 0 (got " + list_real(s.apix) + ")");
  }
}

// The microscope's values matter only to the CTF.
void check_vol(const run_settings& s) {
  if (!s.applyCTF) return;
  refuse_non_finite("vol", s.vol);
  if (!(s.vol > 0)) {
    fail("vol", "with applyCTF the voltage must be above 0 (got " + list_real(s.vol) + ")");
  }
}

void check_Cs(const run_settings& s) {
  if (s.applyCTF) refuse_non_finite("Cs", s.Cs);
}

void check_ampw(const run_settings& s) {
  if (!s.applyCTF) return;
  refuse_non_finite("ampw", s.ampw);
  if (!(s.ampw >= 0 && s.ampw <= 1)) {
    fail("ampw",
         "with applyCTF the amplitude weight must lie in 0..1 (got " + list_real(s.ampw) + ")");
  }
}

void check_bfactor(const run_settings& s) {
  if (s.applyCTF) refuse_non_finite("bfactor", s.bfactor);
}

// One recognised key: how its value is applied and, where it has one, the
// limit its setting must keep once all options are in.
struct option_key {
  std::string_view key;
  void (*apply)(run_settings&, std::string_view key, std::string_view value);
  void (*check)(const run_settings&);
};

using sv = std::string_view;

const std::array<option_key, 20> option_keys = {{
    {"maxFR", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.maxFR); }, check_maxFR},
    {"imgmask",
     [](run_settings& s, sv k, sv v) {
       read_one(v, k, &s.imgmask);
       if (s.imgmask > 0) s.imgmask_on = true;  // nothing switches it off again
     },
     check_imgmask},
    {"norm",
     [](run_settings& s, sv k, sv v) {
       s.norm = true;
       std::int32_t unused_a = 0, unused_b = 0;
       const std::array<ff_target, 2> two{&unused_a, &unused_b};
       read_values(v, k, two);
     },
     nullptr},
    {"applyCTF", [](run_settings& s, sv, sv) { s.applyCTF = true; }, nullptr},
    {"apix", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.apix); }, check_apix},
    {"vol", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.vol); }, check_vol},
    {"Cs", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.Cs); }, check_Cs},
    {"ampw", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.ampw); }, check_ampw},
    {"bfactor", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.bfactor); }, check_bfactor},
    {"first", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.first); }, nullptr},
    {"last", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.last); }, nullptr},
    {"mincc", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.mincc); }, check_mincc},
    {"sym", apply_sym, nullptr},
    {"reclargimg", [](run_settings& s, sv, sv) { s.reclargimg = true; }, nullptr},
    {"bound", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.bound); }, nullptr},
    {"ridgeLen", [](run_settings& s, sv k, sv v) { read_one(v, k, &s.ridgeLen); }, check_ridgeLen},
    {"wfun", apply_wfun, check_wfun},
    {"ort2", apply_ort2, nullptr},
    {"contrast_flip", [](run_settings& s, sv, sv) { s.contrast_flip = true; }, nullptr},
    {"firstpeak", apply_firstpeak, nullptr},
}};

const option_key* find_option(std::string_view key) {
  for (const option_key& k : option_keys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

// Reads the stack header and refuses a stack whose size words cannot be
// right: every later size and allocation follows from n and nz.
void read_stack_header(quorvex_run& run) {
  run_settings& s = run.settings;
  binary_file f(s.img_name, binary_file::mode::read);
  run.stack_header = read_map_header(f);
  const std::int64_t n = run.stack_header.nx;
  const std::int64_t nz = run.stack_header.nz;
  const std::int64_t length = f.size();
  if (n < 2) {
    fail(s.img_name, "image edge nx in the header is " + std::to_string(n) + "; at least 2 needed");
  }
  // n*n is held as a 32-bit pixel count.
  if (n > 46340) {
    fail(s.img_name,
         "image edge nx in the header is " + std::to_string(n) + "; at most 46340 supported");
  }
  if (nz < 0) fail(s.img_name, "image count nz in the header is negative: " + std::to_string(nz));
  // 1024 + 4 n^2 nz can pass 2^63, so compare image counts instead of lengths.
  const std::int64_t whole_images = (length - 1024) / (4 * n * n);
  if (whole_images < nz) {
    fail(s.img_name, "file holds " + std::to_string(length) +
                         " bytes, too few for the 1024-byte header and nz = " + std::to_string(nz) +
                         " images of " + std::to_string(n) + " x " + std::to_string(n) + " floats");
  }
  s.box_size = static_cast<std::int32_t>(n);
  s.pixel_count = static_cast<std::int32_t>(n * n);
  s.stack_images = static_cast<std::int32_t>(nz);
}

// The driver's two grids and, for each thread, an image and its transform:
// sizes that come from a header or an option and that no machine may hold
// are refused before anything is read or allocated.
void check_run_memory(const run_settings& s) {
  const std::int64_t n = s.box_size;
  const std::int64_t edge = grid_edge_for(variant_of(s), n, s.maxFR);
  const std::string what =
      "image edge " + std::to_string(n) +
      (s.reclargimg ? " with reclargimg and maxFR " + std::to_string(s.maxFR) : std::string());
  check_memory_for({grid_bytes(edge), std::int64_t{s.threads} * 12 * n * n}, s.img_name, what);
}

// The map replaces a file of its name when it is complete: an input under
// that name would be lost.
void refuse_input_as_output(const run_settings& s) {
  auto refuse = [&](const std::string& input, const char* role) {
    if (same_file(s.map3d_name, input)) {
      fail(s.map3d_name, "is the same file as ", role, " ", input,
           "; the output must be another file");
    }
  };
  refuse(s.img_name, "the image stack");
  refuse(s.ort_name, "the orientation file");
  if (s.ort2) refuse(s.ort2_name, "the second orientation file");
}

void print_ctf_settings(const run_settings& s, std::ostream& out) {
  out << " CTF:voltage,Cs,amplitudeweight,Bfactor,apix,ignore_first_peak,first_peak\n";
  out << ' ' << list_real(s.vol) << ' ' << list_real(s.Cs) << ' ' << list_real(s.ampw) << ' '
      << list_real(s.bfactor) << ' ' << list_real(s.apix) << ' ' << list_truth(s.firstpeak) << ' '
      << list_truth(s.firstpeak_y1) << '\n';
}

// The hand-off to the driver the options chose.
int run_driver(quorvex_run& run, std::ostream& out) {
  if (run.settings.reclargimg) {
    reconstruct_partial(run.settings, run.selection, run.particles, run.plans, out);
  } else {
    reconstruct_full(run.settings, run.selection, run.particles, run.plans, out);
  }
  return exit_done;
}

}  // namespace

void print_usage(std::ostream& out) {
  for (std::string_view line : usage_lines) out << ' ' << line << '\n';
}

std::optional<int> prepare_reconstruction(std::span<const std::string> args, quorvex_run& run,
                                          std::ostream& out) {
  run_settings& s = run.settings;
  s.img_name = std::string(trim_trailing_blanks(args[0]));
  s.ort_name = std::string(trim_trailing_blanks(args[1]));
  s.map3d_name = std::string(trim_trailing_blanks(args[2]));

  read_stack_header(run);

  // Defaults that follow from the stack; the others are the struct's own.
  s.maxFR = s.box_size / 4;
  s.bound = s.box_size / 4;
  s.last = s.stack_images;

  for (std::size_t i = 3; i < args.size(); ++i) {
    const option_argument opt = split_option(args[i]);
    const option_key* k = opt.has_equals ? find_option(opt.key) : nullptr;
    if (!k) {
      out << " Unknow operation:" << args[i] << '\n';
      print_usage(out);
      return exit_usage;
    }
    k->apply(s, k->key, opt.value);
  }
  for (const option_key& k : option_keys) {
    if (k.check) k.check(s);
  }
  check_run_memory(s);
  refuse_input_as_output(s);

  s.nsym = 1;
  print_ctf_settings(s, out);
  s.nsym = nsym_for_letter(s.sym_letter);

  run.particles.first = s.first;
  run.particles.entries.clear();
  const std::int64_t records = count_orientation_records(s.ort_name);
  if (records > s.stack_images) {
    // The console line is the program's own; the error stream, which scripts
    // watch, also gets the file and both counts.
    out << " the imgstck and ortfile are not match\n";
    fail(s.ort_name, "holds ", records, " records, more than the ", s.stack_images, " images of ",
         s.img_name);
  }

  run.selection = s.ort2 ? read_orientation_pairs(s, run.particles, out)
                         : read_orientations(s, run.particles, out);
  return std::nullopt;
}

int quorvex_main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  return run_guarded("quorvex", out, err, [&]() -> int {
    quorvex_run run;
    run.plans.fft_plans_reset();
    run.settings.threads = thread_count_from_environment();
    if (args.size() < 3) {
      print_usage(out);
      return exit_usage;
    }
    const option_argument second = split_option(args[1]);
    if (second.has_equals && second.key == "merge") {
      merge_partials(args, run.plans, out, run.settings.threads);
      return exit_done;
    }
    if (std::optional<int> end = prepare_reconstruction(args, run, out)) return *end;
    return run_driver(run, out);
  });
}

}  // namespace vell
