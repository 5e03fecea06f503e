#!/bin/bash
# Installs the Debian packages that building and running the programs need; with --tests also
# those of the tests, the sanitizer builds, the fuzzers and the benchmarks. Quick when everything
# is already present.
set -euo pipefail

PROGRAM_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev libcups2-dev libplist-dev libssl-dev libavahi-client-dev libjemalloc-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libqt6svg6
  # the console's named sounds: libcanberra and the theme whose sounds it plays
  libcanberra-dev sound-theme-freedesktop
  # joining the PDF parts of a summary too large for the web renderer to print in one piece
  libqpdf-dev
)
TEST_PACKAGES=(
  # sanitizer builds and fuzzers, test and benchmark frameworks
  clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  sqlite3 libplist-utils qt6-l10n-tools
  # services and tools the tests start or call
  cups-daemon cups-client cups-bsd cups-ppdc avahi-daemon avahi-utils dbus-daemon dbus-bin iproute2
  libxml2-utils policykit-1 xvfb xauth procps poppler-utils
  # fonts so that offscreen and PDF rendering have glyphs
  fonts-dejavu-core
)

case "${1:-}" in
  "") packages=("${PROGRAM_PACKAGES[@]}") ;;
  --tests) packages=("${PROGRAM_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "Usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Keep package scripts from starting cupsd, avahi-daemon or dbus during the install, and only
# then: whatever stood at this path before is put back when the script ends, also on failure, so
# that services installed later on this machine start as they should.
policy=${QP_POLICY_RC_D:-/usr/sbin/policy-rc.d}  # tests point it elsewhere
saved=
restore_policy() {
  rm -f "$policy"
  if [ -n "$saved" ]; then mv "$saved" "$policy"; fi
}
trap restore_policy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -e "$policy" ] || [ -L "$policy" ]; then
  saved=$(mktemp "$policy.saved.XXXXXX")
  mv "$policy" "$saved"
fi
printf '#!/bin/sh\nexit 101\n' >"$policy"
chmod 755 "$policy"

export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
