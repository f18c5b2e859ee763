# Sourced by the scripts: makes sure the Debian packages the build needs are present.
vell_packages=(cmake g++ make pkg-config googletest libgtest-dev libbenchmark-dev libfftw3-dev python3-mrcfile
  clang libclang-rt-14-dev)

ensure_packages() {
  local missing=()
  local p
  for p in "${vell_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>&1 | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}
