// vell_synth: writes synthetic particle sets for quorvex and compares maps with their phantom.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"
#include "shared/free_format.hpp"
#include "shared/option_text.hpp"
#include "shared/program_entry.hpp"
#include "synth/map_compare.hpp"
#include "synth/synthetic_set.hpp"

namespace {

void print_usage(std::ostream& out) {
  out << "usage: vell_synth <prefix> [n=64] [count=300] [sym=I|C1] [shifts=0] [ctf=y|n]\n"
         "                  [noise=0] [seed=7] [apix=2.392] [group=20] [junk=0.05]\n"
         "         writes <prefix>_phantom.map, <prefix>_stack.mrcs and <prefix>.ort\n"
         "       vell_synth compare <map> <reference> [radius=r]\n"
         "         correlation inside a sphere of radius r (default n/2 - 2)\n";
}

// The programs' own key=value split; the generator also fails on an
// argument without a key.
vell::option_argument key_value(std::string_view arg) {
  // Splits on the programs' own rules; the check below then requires both an '=' and a non-empty
  // key.
  const vell::option_argument o = vell::split_option(arg);
  if (!o.has_equals || o.key.empty()) vell::fail(arg, "expected key=value");
  return o;
}

bool parse_switch(std::string_view key, std::string_view value) {
  // Only these spellings are accepted; any other value goes to vell::fail.
  if (value == "y" || value == "Y" || value == "yes" || value == "1") return true;
  if (value == "n" || value == "N" || value == "no" || value == "0") return false;
  vell::fail(key, "expected y or n, got '" + std::string(value) + "'");
}

int generate(const std::vector<std::string>& args, std::ostream& out) {
  vell::synth::set_settings s;
  // args[0] is the output prefix, so options start at index 1.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto [has_equals, key, value] = key_value(args[i]);
    if (key == "n") {
      s.n = vell::parse_int_item(value, key);
    } else if (key == "count") {
      s.count = vell::parse_int_item(value, key);
    } else if (key == "sym") {
      if (value.empty()) vell::fail(key, "empty value");
      // Only the first letter is kept, so "sym=C1" stores 'C'.
      s.sym_letter = value[0];
    } else if (key == "shifts") {
      s.max_shift = vell::parse_real_item(value, key);
    } else if (key == "ctf") {
      s.ctf = parse_switch(key, value);
    } else if (key == "noise") {
      s.noise = vell::parse_real_item(value, key);
    } else if (key == "seed") {
      const std::int32_t seed = vell::parse_int_item(value, key);
      // Negative seeds are rejected before the cast, which would otherwise wrap them to large
      // unsigned values.
      if (seed < 0) vell::fail(key, "the seed cannot be negative");
      s.seed = static_cast<std::uint32_t>(seed);
    } else if (key == "apix") {
      s.apix = vell::parse_real_item(value, key);
    } else if (key == "group") {
      s.group_size = vell::parse_int_item(value, key);
    } else if (key == "junk") {
      s.junk_fraction = vell::parse_real_item(value, key);
    } else {
      vell::fail(key, "unknown option");
    }
  }
  const vell::synth::synthetic_set set = vell::synth::make_synthetic_set(s);
  // Files are named from the prefix in args[0], as the usage text describes.
  const vell::synth::set_files files = vell::synth::write_synthetic_set(args[0], set, s);
  out << "phantom:      " << files.phantom_map << " (" << set.ph.blobs.size() << " blobs)\n"
      << "stack:        " << files.stack << " (" << s.count << " images of " << s.n << " x " << s.n
      << ")\n"
      << "orientations: " << files.orientations << "\n";
  return 0;
}

int compare(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The arguments are "compare", the map, the reference and an optional radius, so 3 or 4 in all;
  // any other count prints the usage and returns 2.
  if (args.size() < 3 || args.size() > 4) {
    print_usage(err);
    return 2;
  }
  const vell::synth::cube_map map = vell::synth::read_cube_map(args[1]);
  const vell::synth::cube_map reference = vell::synth::read_cube_map(args[2]);
  if (map.n != reference.n) vell::fail(args[2], "its edge differs from that of " + args[1]);
  // Integer division before conversion: n 40 gives 18, and n 41 gives 18 as well.
  double radius = map.n / 2 - 2;
  if (args.size() == 4) {
    const auto [has_equals, key, value] = key_value(args[3]);
    // radius is the only option compare accepts.
    if (key != "radius") vell::fail(key, "unknown option");
    radius = vell::parse_real_item(value, key);
  }
  const vell::synth::map_agreement a =
      vell::synth::compare_maps(map.values, reference.values, map.n, radius);
  // snprintf truncates at the buffer size rather than overrunning it.
  char line[160];
  std::snprintf(line, sizeof line, "correlation %.4f  scale %.4g  (%lld voxels within radius %g)",
                a.correlation, a.scale, static_cast<long long>(a.voxels), radius);
  out << line << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves out the program name, so args[0] is the first user argument.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vell::run_guarded("vell_synth", std::cout, std::cerr, [&]() -> int {
    if (args.empty()) {
      print_usage(std::cerr);
      return 2;
    }
    // A first argument of "compare" always selects the comparison, so it cannot be used as a
    // generator prefix.
    return args[0] == "compare" ? compare(args, std::cout, std::cerr) : generate(args, std::cout);
  });
}
