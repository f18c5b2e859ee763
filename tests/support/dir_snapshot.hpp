// The whole state of a scratch directory as one comparable value: every entry, its kind and bytes.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_files.hpp"

namespace vell::test {

// Relative path -> what is there: "file:" and the bytes, "link:" and where
// the link points ("@/" standing for the directory itself, so two directories
// set up alike compare equal), "dir", "char device", or "other". Links are not
// followed, so a link that was replaced by a file, or a device node that
// became a file, shows as a difference; so does a temporary file left behind.
using dir_snapshot = std::map<std::string, std::string>;

inline dir_snapshot snapshot_of(const fs::path& root) {
  dir_snapshot s;
  const std::string prefix = root.string() + '/';
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    const fs::file_status st = e.symlink_status();
    if (fs::is_symlink(st)) {
      std::string to = fs::read_symlink(e.path()).string();
      if (to.starts_with(prefix)) to = "@/" + to.substr(prefix.size());
      s[name] = "link:" + to;
    } else if (fs::is_regular_file(st)) {
      s[name] = "file:" + read_text(e.path().string());
    } else if (fs::is_directory(st)) {
      s[name] = "dir";
    } else if (fs::is_character_file(st)) {
      s[name] = "char device";
    } else {
      s[name] = "other";
    }
  }
  return s;
}

// A short view of one entry for a failure message: a whole map would print megabytes.
inline std::string entry_view(const std::string& what) {
  std::string v;
  for (char c : what.substr(0, 48)) v += (c >= 0x20 && c < 0x7f) ? c : '.';
  if (what.size() > 48) v += "...";
  return v + " (" + std::to_string(what.size()) + " bytes)";
}

// Every entry that differs between `got` and `want`, one failure each.
inline void expect_same_state(const dir_snapshot& got, const dir_snapshot& want) {
  for (const auto& [name, what] : want) {
    const auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << name << " is missing; wanted " << entry_view(what);
    } else if (it->second != what) {
      const auto diff =
          std::mismatch(what.begin(), what.end(), it->second.begin(), it->second.end());
      ADD_FAILURE() << name << " is " << entry_view(it->second) << "; wanted " << entry_view(what)
                    << "; first difference at byte " << (diff.first - what.begin());
    }
  }
  for (const auto& [name, what] : got) {
    if (!want.contains(name)) ADD_FAILURE() << name << " should not be there: " << entry_view(what);
  }
}

}  // namespace vell::test
