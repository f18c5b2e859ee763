// The same reconstruction run again in one process writes the same bytes, for any thread count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "reconstruct/quorvex_cli.hpp"
#include "support/test_files.hpp"
#include "synth/synthetic_set.hpp"

namespace {

namespace fs = std::filesystem;
using vell::test::read_text;

// Sets OMP_NUM_THREADS for one run and puts back what was there.
class thread_setting {
 public:
  // The old value is copied into a string before setenv, because the pointer getenv returns need
  // not survive a later setenv.
  explicit thread_setting(int threads) {
    if (const char* v = std::getenv("OMP_NUM_THREADS")) old_ = v;
    ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  }
  // Restores the earlier value, or removes the variable if it was unset before.
  ~thread_setting() {
    if (old_) {
      ::setenv("OMP_NUM_THREADS", old_->c_str(), 1);
    } else {
      ::unsetenv("OMP_NUM_THREADS");
    }
  }
  // Copying is disabled so that the environment is restored exactly once.
  thread_setting(const thread_setting&) = delete;
  thread_setting& operator=(const thread_setting&) = delete;

 private:
  // Empty when OMP_NUM_THREADS was unset before construction.
  std::optional<std::string> old_;
};

struct RepeatRun : ::testing::Test {
  vell::test::temp_dir scratch;
  fs::path dir = scratch.path;
  vell::synth::set_files files;

  // One fixed-seed set with shifts, CTF and noise is written once per test and reused by every
  // round.
  void SetUp() override {
    vell::synth::set_settings s;
    s.n = 32;
    s.count = 40;
    s.max_shift = 2;
    s.ctf = true;
    s.noise = 0.3f;
    s.seed = 23;
    files = vell::synth::write_synthetic_set((dir / "r").string(),
                                             vell::synth::make_synthetic_set(s), s);
  }

  void quorvex(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ASSERT_EQ(vell::quorvex_main(args, out, err), 0) << out.str() << err.str();
  }

  // The normal map, and the merge of two partial runs, of one round.
  std::vector<std::string> round(const std::string& tag, int threads) {
    // The thread count applies only for this round's runs and is restored when the round returns.
    const thread_setting setting(threads);
    const std::string map = (dir / (std::string("full_") + tag + ".map")).string();
    quorvex({files.stack, files.orientations, map, "maxFR=14", "mincc=-1", "applyCTF=y"});
    std::vector<std::string> merge{(dir / (std::string("merged_") + tag + ".map")).string(),
                                   "merge=y"};
    // last=25 and first=26 split the 40 particles into 1..25 and 26..40, so the merge sees each
    // particle once.
    for (const std::string range : {"last=25", "first=26"}) {
      const std::string part = (dir / (tag + "_" + range + ".tnf")).string();
      quorvex({files.stack, files.orientations, part, "maxFR=12", "mincc=-1", "sym=D2",
               "reclargimg=y", range});
      merge.push_back(part);
    }
    quorvex(merge);
    // Order: full map, the two partial files, then the merged map. merge[0] is the merge output,
    // and merge[1] is the "merge=y" switch.
    return {read_text(map), read_text(merge[2]), read_text(merge[3]), read_text(merge[0])};
  }
};

TEST_F(RepeatRun, EveryRoundWritesTheSameBytes) {
  // The one-thread round "a" is the reference that every later round must reproduce byte for byte.
  const std::vector<std::string> first = round("a", 1);
  int k = 0;
  // Each round gets its own tag, so no round overwrites or reads another's files. The thread
  // counts include a repeat of 1, and counts that do not divide 40.
  for (int threads : {1, 3, 1, 8, 2}) {
    const std::string tag = std::to_string(++k);
    SCOPED_TRACE(std::string("round ") + tag + " with " + std::to_string(threads) + " threads");
    const std::vector<std::string> again = round(tag, threads);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      // Each output must be larger than a 1024-byte header, so an empty or header-only output
      // cannot pass by matching another.
      EXPECT_GT(first[i].size(), 1024u);
      EXPECT_TRUE(again[i] == first[i]) << "output " << i << " differs";
    }
  }
}

}  // namespace
