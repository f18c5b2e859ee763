// What the fuzz targets share: a scratch directory, input pieces, arguments, invariants.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shared/map_header.hpp"

namespace vell::fuzz {

// Every target works in one directory of its own, made on first use and
// entered, so that the file names an input chooses can only land there.
// It is emptied before each input, so no input sees another's files.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vell_fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
      std::perror("vell fuzz scratch directory");
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

inline void clear_scratch() {
  for (const auto& entry : std::filesystem::directory_iterator(scratch_dir())) {
    std::filesystem::remove_all(entry.path());
  }
}

// A failed invariant is a finding: say which and stop the process so that
// the fuzzer keeps the input.
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

inline void write_bytes(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  require(static_cast<bool>(out), "the fuzz target could not write its input file");
}

inline bool file_exists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(name, ec);
}

inline std::uintmax_t file_size_or_zero(const std::string& name) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(name, ec);
  return ec ? 0 : size;
}

// An input is split into pieces at each line "@@"; missing pieces are empty.
// The corpus files stay readable text where the pieces are text.
inline std::vector<std::string_view> split_pieces(const std::uint8_t* data, std::size_t size,
                                                  std::size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  constexpr std::string_view mark = "\n@@\n";
  while (pieces.size() + 1 < count) {
    const std::size_t at = rest.find(mark);
    if (at == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + mark.size());
  }
  pieces.push_back(rest);
  pieces.resize(count);
  return pieces;
}

// Command-line arguments, one per line. A '/' becomes '_', so no argument can
// name a file outside the scratch directory; the count and lengths are
// capped, as the programs' own limits are tested elsewhere.
inline std::vector<std::string> argument_lines(std::string_view text, std::size_t max_count = 24) {
  std::vector<std::string> args;
  while (!text.empty() && args.size() < max_count) {
    const std::size_t end = text.find('\n');
    std::string arg(text.substr(0, std::min<std::size_t>(end, 200)));
    for (char& c : arg) {
      if (c == '/') c = '_';
    }
    args.push_back(std::move(arg));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return args;
}

// The 1024 header bytes of `h`, to start a generated file with.
inline std::string header_bytes(const map_header& h) {
  const map_header_bytes_t b = encode_map_header(h);
  return std::string(b.begin(), b.end());
}

// Grows `file` to `total` bytes with `bytes` repeated (zeros when there are
// none): the values come as raw floats, NaN, infinities and subnormals among them.
inline void fill_repeating(std::string& file, std::string_view bytes, std::size_t total) {
  for (std::size_t i = 0; file.size() < total; ++i) {
    file.push_back(bytes.empty() ? '\0' : bytes[i % bytes.size()]);
  }
}

// A program's status is one of its three; a failure says why.
inline void require_status(int status, const std::string& out, const std::string& err) {
  if (status == 0 || status == 2 || (status == 1 && !err.empty())) return;
  std::fprintf(stderr, "status %d\n--- output:\n%s\n--- errors:\n%s\n", status, out.c_str(),
               err.c_str());
  require(false, "a status outside 0, 1, 2, or status 1 without a message");
}

}  // namespace vell::fuzz
