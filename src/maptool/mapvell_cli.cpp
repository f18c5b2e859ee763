// The mapvell command line: usage, input header, defaults, options, unit conversions, up-front
// checks.
#include "maptool/mapvell_cli.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "maptool/amplitude_profile_mode.hpp"
#include "maptool/fourier_filters.hpp"
#include "maptool/map_cube.hpp"
#include "maptool/mixed_radix_fft.hpp"
#include "maptool/process_map.hpp"
#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/free_format.hpp"
#include "shared/list_output.hpp"
#include "shared/map_file.hpp"
#include "shared/map_header.hpp"
#include "shared/option_text.hpp"
#include "shared/same_file.hpp"
#include "shared/thread_count.hpp"

namespace vell {

namespace {

constexpr std::array<std::string_view, 18> usage_lines = {
    "Usage: mapvell <inputmap> [outputmap=<out.mrc>] [apix=<1.0>] [lp=<6>]",
    "[norm=<y>] [FFT1davg=<avg.dat>] [lnFFT1davg=<avg.dat>] [mask=<400>]",
    "[imask=<100>] [softmask=<y>] [mult=<-1>] [clip=<400>] [sym=<I>]",
    "[Bfactor=<-150>] [shrink=<2>]",
    "<inputmap>: input 3D map",
    "[outputmap=<out.mrc>]:output 3D map",
    "[apix=<1.0>]: pixel size (angstrom)",
    "[lp=<6>]: low pass filter, unit is angstrom if apix is defined, otherwise is FourierRadius",
    "[shrink=<2>]:shrink 3D map",
    "[norm=<y>]",
    "[imask=<50>]:inner mask radius(pixel,angstrom if apix is defined)",
    "[mask=<185>]:outter mask radius (pixel,angstrom if apix is defined)",
    "[softmask=<y>]:soft mask according imask and mask",
    "[mult=<-1>]",
    "[FFT1davg=<avg.dat>]: 1D power spectrum",
    "[clip=<256,256,256>]",
    "[sym=<I>]:symmetry average,I:icos",
    "[Bfactor=<-150>]:perform Bfactor. apix and lp should be defined",
};

using sv = std::string_view;

// A letter option keeps the first character of one text item; a value that
// supplies no item (it starts with a comma or a slash) leaves the letter.
void read_letter(sv value, sv key, char& letter) {
  std::string text;
  read_one(value, key, &text);
  if (!text.empty()) letter = text[0];
}

// One recognised key and how its value is applied.
struct option_key {
  sv key;
  void (*apply)(mapvell_settings&, sv key, sv value);
};

// A value read into its field, with the option's switch set.
template <auto field, auto given>
void read_given(mapvell_settings& s, sv k, sv v) {
  s.*given = true;
  read_one(v, k, &(s.*field));
}

using ms = mapvell_settings;

// In the tool's documented key order, shrink stands twice (3rd and 14th).
// The search stops at the first match, so the 14th entry never answers; it is
// kept so that the table reads as the documented list.
const std::array<option_key, 15> option_keys = {{
    {"outputmap", [](ms& s, sv k, sv v) { s.output_name = file_name_value(v, k); }},
    {"lp", read_given<&ms::lp, &ms::lp_given>},
    {"shrink", read_given<&ms::shrink, &ms::shrink_given>},
    {"norm", [](ms& s, sv k, sv v) { read_letter(v, k, s.norm); }},
    {"apix", read_given<&ms::apix, &ms::apix_given>},
    {"mask", read_given<&ms::mask, &ms::mask_given>},
    {"mult", read_given<&ms::mult, &ms::mult_given>},
    {"FFT1davg",
     [](ms& s, sv k, sv v) {
       s.profile_mode = true;
       s.profile_name = file_name_value(v, k);
     }},
    {"clip", read_given<&ms::clip, &ms::clip_given>},
    {"sym",
     [](ms& s, sv k, sv v) {
       s.sym_given = true;
       read_letter(v, k, s.sym_letter);
     }},
    {"Bfactor", read_given<&ms::Bfactor, &ms::Bfactor_given>},
    {"lnFFT1davg",
     [](ms& s, sv k, sv v) {
       s.ln_profile = true;
       s.ln_profile_name = file_name_value(v, k);
     }},
    {"softmask", [](ms& s, sv k, sv v) { read_letter(v, k, s.softmask); }},
    {"shrink", read_given<&ms::shrink, &ms::shrink_given>},
    {"imask", read_given<&ms::imask, &ms::imask_given>},
}};

const option_key* find_option(sv key) {
  for (const option_key& k : option_keys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

// Only nx is used here; the length is kept for the check that the file holds
// the whole cube.
void read_input_header(mapvell_settings& s) {
  binary_file f(s.input_name, binary_file::mode::read);
  s.input_header = read_map_header(f);
  s.input_bytes = f.size();
  s.box_size = s.input_header.nx;
}

// A double as a float; beyond the float range it becomes an infinity of its
// sign, as the rounding would give, instead of an undefined conversion.
float to_float(double v) {
  constexpr double top = std::numeric_limits<float>::max();
  if (v > top) return std::numeric_limits<float>::infinity();
  if (v < -top) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Lengths given in angstrom become pixels (Fourier pixels for lp), after all
// options, so their order on the command line does not matter. Written to be
// safe for any value: the checks that refuse the bad ones come afterwards.
void convert_units(mapvell_settings& s) {
  if (s.lp_given && s.apix_given) {
    s.lp = to_float(static_cast<double>(s.box_size) * static_cast<double>(s.apix) /
                    static_cast<double>(s.lp));
  }
  if (s.imask_given && s.apix_given) s.imask = s.imask / s.apix;
  if (s.mask_given && s.apix_given) s.mask = s.mask / s.apix;
  if (s.ln_profile) s.profile_mode = true;
  // A shrink below 1 is refused by the checks; dividing by it is never done.
  if (s.shrink_given && s.shrink >= 1) s.shrunk_size = s.box_size / s.shrink;
}

void check_edge(const mapvell_settings& s) {
  if (s.box_size < 1) {
    fail(s.input_name,
         "map edge nx in the header is " + std::to_string(s.box_size) + "; at least 1 needed");
  }
}

// The same rule the map reader applies, checked here so that a short input
// is refused before any output file is opened.
void check_length(const mapvell_settings& s) {
  const std::int64_t n = s.box_size;
  const std::int64_t need = map_file_bytes(n);
  if (s.input_bytes >= need) return;
  fail(s.input_name, "file holds ", s.input_bytes, " bytes; a map of edge ", n, " needs ",
       need == std::numeric_limits<std::int64_t>::max() ? std::string("more than fit in a file")
                                                        : std::to_string(need));
}

void check_apix(const mapvell_settings& s) {
  if (s.apix_given && !(std::isfinite(s.apix) && s.apix > 0)) {
    fail("apix", "the pixel size must be a finite number above 0 (got " + list_real(s.apix) + ")");
  }
}

void check_mult(const mapvell_settings& s) {
  if (!std::isfinite(s.mult)) {
    fail("mult", "the factor must be a finite number (got " + list_real(s.mult) + ")");
  }
}

// Not-a-number is never a usable length, factor or B-factor, and it passes
// every comparison a step makes (a mask of radius NaN masks nothing), so it
// would be ignored without a word; refused in both modes, whether or not the
// mode uses the option. apix and mult have their own checks. An infinite
// radius keeps its meaning (no limit, or nothing left), and the infinities of
// lp and Bfactor are refused where a run uses them.
void check_not_a_number(const mapvell_settings& s) {
  const struct {
    std::string_view key;
    bool given;
    float value;
  } reals[] = {{"lp", s.lp_given, s.lp},
               {"mask", s.mask_given, s.mask},
               {"imask", s.imask_given, s.imask},
               {"Bfactor", s.Bfactor_given, s.Bfactor}};
  for (const auto& r : reals) {
    if (r.given && std::isnan(r.value)) fail(r.key, "the value is not a number (NaN)");
  }
}

void check_shrink(const mapvell_settings& s) {
  if (s.shrink_given && (s.shrink < 2 || s.shrink > s.box_size)) {
    fail("shrink", "the factor must lie between 2 and the map edge " + std::to_string(s.box_size) +
                       " (got " + std::to_string(s.shrink) + ")");
  }
}

void check_clip(const mapvell_settings& s) {
  if (s.clip_given && s.clip < 1) {
    fail("clip", "the output edge must be at least 1 (got " + std::to_string(s.clip) + ")");
  }
  if (s.clip_given && s.clip > max_cube_edge) {
    fail("clip", "the output edge must be at most ", max_cube_edge, " (got ", s.clip, ")");
  }
}

void check_output(const mapvell_settings& s) {
  if (!s.profile_mode && s.output_name.empty()) {
    fail("outputmap", "not given: processing writes its map to the file that outputmap names");
  }
  // A processed map may replace its input (an edit in place), but a profile
  // is text: written over the input it would destroy the map it describes.
  if (s.profile_mode) {
    const std::string& name = s.ln_profile ? s.ln_profile_name : s.profile_name;
    if (same_file(s.input_name, name)) {
      fail(s.ln_profile ? "lnFFT1davg" : "FFT1davg", "names the input map ", s.input_name,
           ": the profile would replace the map");
    }
  }
}

// The low-pass runs when lp is given without a B-factor, the B-factor
// weighting whenever Bfactor is given; both divide by 2 lp^2 in single
// precision, which must be above 0 (a radius so small that the square
// underflows would make frequency 0 not-a-number too). An lp of 0 angstrom
// converts to an infinite radius, so the radius must also be finite.
void check_lp(const mapvell_settings& s) {
  if (s.profile_mode || !(s.lp_given || s.Bfactor_given)) return;
  if (!s.lp_given) fail("lp", "not given: Bfactor weights with the low-pass of radius lp");
  if (std::isfinite(s.lp) && s.lp > 0 && 2.0f * s.lp * s.lp > 0) return;
  if (s.apix_given) {
    fail("lp",
         "the low-pass radius n*apix/lp must be a finite number above 0 Fourier pixels (got " +
             list_real(s.lp) + "): give lp as a resolution above 0 angstrom");
  }
  fail("lp", "the low-pass radius must be a finite number above 0 Fourier pixels (got " +
                 list_real(s.lp) + ")");
}

// A strong sharpening makes the weight exp(-B s^2 / 4) overflow single
// precision at the highest frequencies, and the whole map would come back
// not-a-number; refused before anything is opened.
void check_bfactor(const mapvell_settings& s) {
  if (s.profile_mode || !s.Bfactor_given) return;
  if (std::isfinite(s.Bfactor) && bfactor_weights_finite(s.box_size, s.lp, s.apix, s.Bfactor)) {
    return;
  }
  fail("Bfactor", "the weight exp(-Bfactor s^2/4) at the map's highest frequency is not a finite ",
       "single-precision number for Bfactor ", s.Bfactor, ", apix ", s.apix, " and edge ",
       s.box_size);
}

// The profile always transforms the map; processing does when it filters.
void check_transform_length(const mapvell_settings& s, std::ostream& out) {
  const bool transforms = s.profile_mode || s.lp_given || s.Bfactor_given;
  if (!transforms || fft_accepts_length(s.box_size)) return;
  out << fft_refusal_line << '\n';
  fail(s.input_name, "the transform cannot take the map edge " + std::to_string(s.box_size) +
                         " (a prime factor above 23, or primes occurring an odd number of times"
                         " whose product exceeds 210)");
}

// Every refusal that can be known from the header and the options, before
// any output or profile file is opened, so a refused run creates and changes
// no file. The order fixes which message a command line with several faults
// gets: the input first, then the option values, then what the mode needs.
void check_settings(const mapvell_settings& s, std::ostream& out) {
  check_edge(s);
  check_length(s);
  check_apix(s);
  check_mult(s);
  check_not_a_number(s);
  check_shrink(s);
  check_clip(s);
  check_output(s);
  check_lp(s);
  check_bfactor(s);
  check_transform_length(s, out);
}

}  // namespace

void print_mapvell_usage(std::ostream& out) {
  for (std::string_view line : usage_lines) out << ' ' << line << '\n';
}

std::optional<int> prepare_mapvell(std::span<const std::string> args, mapvell_settings& s,
                                   std::ostream& out) {
  if (args.size() < 2) {
    print_mapvell_usage(out);
    return exit_usage;
  }
  s = mapvell_settings{};
  s.input_name = std::string(trim_trailing_blanks(args[0]));

  // Before the options: a missing or short input is reported whatever they
  // hold, and the default outer mask follows from the edge.
  read_input_header(s);
  s.mask = 4.0f * static_cast<float>(s.box_size);

  for (std::size_t i = 1; i < args.size(); ++i) {
    const option_argument opt = split_option(args[i]);
    const option_key* k = opt.has_equals ? find_option(opt.key) : nullptr;
    if (!k) {
      print_mapvell_usage(out);
      return exit_usage;
    }
    k->apply(s, k->key, opt.value);
  }

  convert_units(s);
  check_settings(s, out);
  return std::nullopt;
}

int mapvell_main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  return run_guarded("mapvell", out, err, [&]() -> int {
    mapvell_settings s;
    if (std::optional<int> end = prepare_mapvell(args, s, out)) return *end;
    s.threads = thread_count_from_environment();
    if (s.profile_mode) {
      radial_amplitude_profile(s);
    } else {
      process_map(s, out);
    }
    return exit_done;
  });
}

}  // namespace vell
