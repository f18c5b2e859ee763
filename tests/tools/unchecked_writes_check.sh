#!/usr/bin/env bash
# No write, flush or close in the programs' sources may drop its result: a
# failure there must end the run naming the file. Scans src/ and tools/synth/
# for
#   discarded  a write/flush/close/sync/truncate/rename/chmod/chown call used
#              as a statement of its own or cast to void (directly, or through
#              a variable that is only cast to void);
#   opened     a file opened for writing outside the two reviewed output
#              classes (output_file, binary_file), which check every step;
#   console    the standard streams used outside the entry points, which hand
#              them to the guarded entry that checks them when the run ends.
# The reviewed exceptions are listed below, each with its reason; an entry
# that no longer matches a line fails the check too, so the list stays true.
#
# Usage: unchecked_writes_check.sh <repository root>
#        unchecked_writes_check.sh --self-test   (the check must catch planted faults)
set -euo pipefail

# Reviewed exceptions: "path<TAB>the whole line, blanks trimmed".
allowed=(
  # output_file::discard() runs in the destructor and after a failure already
  # being reported; it abandons the file (the temporary one is unlinked next),
  # so a close error there loses nothing the run would deliver.
  $'src/shared/output_file.cpp\tif (fd_ >= 0) ::close(fd_);'
  # Only root may give a file away: for anyone else the replaced file keeps
  # the new owner by design, and the permission bits that follow are checked.
  $'src/shared/output_file.cpp\tstatic_cast<void>(owner_kept);'
  # binary_file's destructor: close() is the checked path every writer calls;
  # the destructor closes a read-only file, or a written one only while a
  # failure is already ending the run.
  $'src/shared/binary_file.cpp\tif (f_) std::fclose(f_);'
)

# The scanner: prints "path:line: rule: code" for each finding and each stale
# allowance; exits 1 when it printed any.
scan() {  # $1: root; the allowances follow as further arguments
  perl -e '
use strict;
use warnings;
use File::Find;

my ($root, @allow) = @ARGV;
my %allowed = map { $_ => 0 } @allow;
my $calls = qr/write|pwrite|writev|close|fclose|fflush|fsync|fdatasync|ftruncate|truncate|rename|renameat|fchmod|chmod|fchown|chown|fwrite|fputs|fputc|putc|puts|putchar|fprintf|printf|dprintf|vfprintf|vprintf/;
# A free function, optionally as ::f or std::f; never a member or another namespace.
my $call = qr/(?:^|(?<=[^\w.>:]))(?:(?:std)?::)?($calls)\s*\(/;
my $opens = qr/std::(?:ofstream|fstream|filebuf)\b|\bbasic_o?fstream\b|(?:^|(?<=[^\w.>:]))(?:(?:std)?::)?(?:fopen|fdopen|freopen|popen|open|openat|creat|mkstemp|mkostemp|tmpfile)\s*\(/;
my $console = qr/std::(?:w?cout|w?cerr|w?clog)\b|\bstd(?:out|err)\b|(?:^|(?<=[^\w.>:]))(?:(?:std)?::)?(?:printf|puts|putchar|vprintf)\s*\(/;
my %writer_file = map { $_ => 1 } qw(src/shared/output_file.cpp src/shared/binary_file.cpp);

my @files;
for my $dir ("src", "tools/synth") {
  next unless -d "$root/$dir";
  find({ no_chdir => 1, wanted => sub {
    push @files, $File::Find::name if /\.(?:cpp|hpp|h|cc)$/ && -f $_;
  } }, "$root/$dir");
}
die "no sources under $root/src\n" unless @files;

my ($findings, $calls_seen) = (0, 0);
for my $path (sort @files) {
  (my $rel = $path) =~ s{^\Q$root\E/}{};
  open(my $fh, "<", $path) or die "$path: $!\n";
  my $text = do { local $/; <$fh> };
  close($fh);
  my @original = split /\n/, $text, -1;
  # Code only: strings and characters emptied, comments removed, lines kept.
  $text =~ s{("(?:\\.|[^"\\\n])*")|(\x27(?:\\.|[^\x27\\\n])*\x27)|(//[^\n]*)|(/\*.*?\*/)}{
    defined $1 ? q("") : defined $2 ? "\x27\x27" : defined $3 ? "" : ("\n" x ($4 =~ tr/\n//))
  }gse;
  my @code = split /\n/, $text, -1;
  my $is_main = $rel =~ m{(?:^|/)main\.cpp$};

  my $report = sub {
    my ($n, $rule) = @_;
    my $line = $original[$n];
    (my $trimmed = $line) =~ s/^\s+|\s+$//g;
    my $key = "$rel\t$trimmed";
    if (exists $allowed{$key}) { $allowed{$key}++; return; }
    print "$rel:", $n + 1, ": $rule: $trimmed\n";
    $findings++;
  };

  # Names holding a call result: casting such a name to void discards the result.
  my %held;
  while ($text =~ /(\w+)\s*=\s*$call/g) { $held{$1} = 1; }

  my $prev = "";  # the last code line that was not blank
  for my $n (0 .. $#code) {
    my $c = $code[$n];
    if ($c =~ /^\s*#/) { $prev = ";"; next; }  # a directive ends any statement
    while ($c =~ /$call/g) {
      $calls_seen++;
      my $before = substr($c, 0, $-[0]);
      $before =~ s/^\s+|\s+$//g;
      my $statement_start = $before eq ""
          ? ($prev eq "" || $prev =~ /(?:[;{})]|\belse|(?<!:):)\s*$/)
          : ($before =~ /(?:[;{})]|\belse|static_cast<void>\()$/);
      if ($statement_start) { $report->($n, "discarded"); last; }
    }
    for my $name (keys %held) {
      if ($c =~ /static_cast<void>\(\s*\Q$name\E\s*\)|\(void\)\s*\Q$name\E\b/) {
        $report->($n, "discarded");
      }
    }
    $report->($n, "opened") if !$writer_file{$rel} && $c =~ $opens;
    $report->($n, "console") if !$is_main && $c =~ $console;
    $prev = $c if $c =~ /\S/;
  }
  if ($is_main && $text =~ $console && $text !~ /\brun_guarded\s*\(|\b\w+_main\s*\(/) {
    print "$rel: console: an entry point that writes to the standard streams ",
          "must hand them to run_guarded or a program main\n";
    $findings++;
  }
}
for my $key (sort grep { $allowed{$_} == 0 } keys %allowed) {
  my ($file, $line) = split /\t/, $key, 2;
  print "$file: stale allowance, no such line: $line\n";
  $findings++;
}
if ($findings) {
  print "FAIL: $findings unchecked write, flush or close (or stale allowance)\n";
  exit 1;
}
printf "%d files, %d write/flush/close calls, all results used (%d reviewed exceptions)\n",
  scalar @files, $calls_seen, scalar @allow;
' "$@"
}

if [ "${1:-}" = "--self-test" ]; then
  # Planted faults: every line marked FLAG must be reported, no other line.
  work=$(mktemp -d /tmp/vell_unchecked_writes.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/src/prog" "$work/tools/synth"
  cat >"$work/src/prog/planted.cpp" <<'EOF'
#include <cstdio>
#include <unistd.h>
void f(int fd, std::FILE* fp, const char* p) {
  ::write(fd, p, 1);  // FLAG
  if (fd > 2) ::close(fd);  // FLAG
  std::fclose(fp);  // FLAG
  (void)::fsync(fd);  // FLAG
  static_cast<void>(std::fflush(fp));  // FLAG
  const int r = ::ftruncate(fd, 0);
  static_cast<void>(r);  // FLAG
  for (;;) { rename("a", "b"); break; }  // FLAG
  if (fd)
    fsync(fd);  // FLAG
  else
    ::close(fd);  // FLAG
  std::ofstream out("x");  // FLAG
  std::FILE* g = std::fopen("y", "w");  // FLAG
  std::cout << "z";  // FLAG
  std::printf("%d", fd);  // FLAG
  if (::close(fd) != 0) return;
  const ssize_t n = ::write(fd, p, 1);
  if (fd > 0 &&
      ::fsync(fd) != 0) return;
  reader.close();
  out.write(p, 1);
  binary_file::close();
  std::snprintf(nullptr, 0, "%d", fd);
  const char* s = "::close(fd);";
  // ::close(fd);
  /* fclose(fp);
     ::write(fd, p, 1); */
}
EOF
  cat >"$work/tools/synth/main.cpp" <<'EOF'
#include <iostream>
int main() {
  std::cout << "unguarded\n";
  return 0;
}
EOF
  expected=$(grep -n 'FLAG' "$work/src/prog/planted.cpp" | cut -d: -f1 | sed 's|^|src/prog/planted.cpp:|'
             echo "tools/synth/main.cpp")
  if scan "$work" >"$work/report"; then
    echo "FAIL: the check passed a tree of planted faults"
    exit 1
  fi
  got=$(grep -v '^FAIL' "$work/report" | sed -E 's/^([^:]*(:[0-9]+)?):.*/\1/' | sort -u)
  expected=$(echo "$expected" | sort -u)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: the check missed or invented findings in the planted files"
    diff <(echo "$expected") <(echo "$got") || true
    exit 1
  fi
  echo "self-test: all $(echo "$expected" | wc -l) planted faults reported, nothing else"
  exit 0
fi

[ $# -eq 1 ] || { echo "usage: $0 <repository root> | --self-test" >&2; exit 2; }
scan "$(realpath "$1")" "${allowed[@]}"
