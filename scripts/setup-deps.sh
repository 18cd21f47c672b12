#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the unit:
# only packages that are missing, leaving installed ones at their versions.
#   scripts/setup-deps.sh           what the unit and its tests need
#   scripts/setup-deps.sh --bench   and what the benchmarks need
set -euo pipefail
usage() {
  cat <<'EOF'
usage: scripts/setup-deps.sh [--bench]
  Installs the Debian 12 packages the unit and its tests need that are
  missing; installed ones keep their versions.  Without root it installs
  them through sudo where this user may use it without a password, else it
  names the missing packages and the command to run as root, and fails.
  --bench     the benchmarks' packages too
  -h, --help  this text
EOF
}
bench=0
case $# in
  0) ;;
  1)
    case "$1" in
      -h | --help) usage; exit 0 ;;
      --bench) bench=1 ;;
      *) { echo "setup-deps.sh: unknown option $1"; usage; } >&2; exit 2 ;;
    esac
    ;;
  *) { echo "setup-deps.sh: one option at most"; usage; } >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config lld
  googletest libgtest-dev libgmock-dev
  libssl-dev libpq-dev
  postgresql
  gzip tar procps iproute2 util-linux python3 netbase
  busybox python3-pyftpdlib wget openssl
  tftpd-hpa openssh-server openssh-client expect
  clang libclang-rt-dev
)
# Google Benchmark, and libevent and ZeroMQ to compare with.
bench_packages=(libbenchmark-dev libevent-dev libzmq3-dev)
[ "$bench" = 1 ] && packages+=("${bench_packages[@]}")

# The packages are Debian 12's: elsewhere the line names them all.
command -v dpkg-query >/dev/null 2>&1 || {
  echo "setup-deps: no dpkg-query here (no Debian system): install these packages or their like: ${packages[*]}" >&2
  exit 1
}

# One query for every package (a query each took seconds): the names
# installed, then those of the list that are not among them.
installed=$(dpkg-query -W -f='${Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 == "install" && $2 == "ok" && $3 == "installed" { print $4 }' || true)
# Looked up in the shell: every run command's start comes here, and a
# grep per package was some thirty processes each time.
declare -A is_installed=()
while read -r p; do [ -z "$p" ] || is_installed[$p]=1; done <<<"$installed"
missing=()
for p in "${packages[@]}"; do
  [ -n "${is_installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
command -v apt-get >/dev/null 2>&1 || {
  echo "setup-deps: missing packages: ${missing[*]}; no apt-get here to install them" >&2
  exit 1
}

# Without root the packages go in through sudo only where this user may use
# it without a password: a prompt would stop a run that nobody watches.
# Else the one line says what is missing and what to ask an administrator
# to run.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1 </dev/null; then
    as_root=(sudo -n)
  else
    echo "setup-deps: missing packages: ${missing[*]}; as root run:" \
      "apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}"
