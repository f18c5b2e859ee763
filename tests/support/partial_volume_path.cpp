// A partial volume file written straight to a path name, for tests that need one on disk.
#include "support/partial_volume_path.hpp"

#include "reconstruct/partial_volume_file.hpp"
#include "shared/output_file.hpp"

namespace vell::test {

void write_partial_volume(const std::string& path, const map_header& header, std::int32_t maxFR,
                          const cfloat* fourier, const float* weight) {
  output_file out(path, output_mode::complete_only);
  vell::write_partial_volume(out, header, maxFR, fourier, weight);
}

}  // namespace vell::test
