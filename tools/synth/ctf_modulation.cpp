// Multiplies an image's Fourier transform by the program's CTF, as a microscope would.
#include "synth/ctf_modulation.hpp"

#include "reconstruct/fft_plan_cache.hpp"
#include "shared/error.hpp"

namespace vell::synth {

ctf_modulator::ctf_modulator(const ctf_params& microscope)
    : microscope_(microscope),
      work_(static_cast<std::size_t>(microscope.n) * static_cast<std::size_t>(microscope.n)),
      table_(work_.size()) {
  const std::int32_t n = microscope_.n;
  if (n < 2 || n % 2 != 0) fail_internal("ctf_modulator", "the CTF table needs an even box edge");
  // Planned before any data is placed in the work array.
  plans_.fft2d_plan(work_.data(), work_.data(), n, n);
}

void ctf_modulator::apply(std::span<float> image, float defocus) {
  const std::int32_t n = microscope_.n;
  if (image.size() != work_.size()) {
    fail_internal("ctf_modulator", "image size does not match the box edge");
  }
  if (!table_built_ || defocus != table_defocus_) {
    ctf_table_plain(table_, defocus, microscope_);
    table_defocus_ = defocus;
    table_built_ = true;
  }
  for (std::size_t i = 0; i < work_.size(); ++i) work_[i] = {image[i], 0.0f};
  // After the flip the forward transform has frequency 0 at (n/2, n/2), the
  // table's layout; the flip after the backward transform restores the image.
  checker_cplx2d(work_.data(), n, n);
  plans_.fft2d_forward(work_.data(), work_.data(), n, n);
  for (std::size_t i = 0; i < work_.size(); ++i) {
    work_[i].re *= table_[i];
    work_[i].im *= table_[i];
  }
  plans_.fft2d_backward(work_.data(), work_.data(), n, n);
  checker_cplx2d(work_.data(), n, n);
  for (std::size_t i = 0; i < work_.size(); ++i) image[i] = work_[i].re;
}

}  // namespace vell::synth
