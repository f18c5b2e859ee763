// Whether two names lead to one file, so that writing the one replaces the other.
#pragma once

#include <string>

namespace vell {

// True when both names exist and lead to the same file (the same device and
// inode, symbolic links followed; hard links are one file too). A name that
// cannot be examined is no match: its own open reports it.
bool same_file(const std::string& a, const std::string& b);

}  // namespace vell
