#!/bin/bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Quick when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  g++ cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  # libraries
  libsqlite3-dev sqlite3 libcups2-dev libplist-dev libplist-utils libssl-dev libavahi-client-dev
  libjemalloc-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libqt6svg6 qt6-l10n-tools
  # services and tools the tests start or call
  cups-daemon cups-client cups-bsd cups-ppdc avahi-daemon avahi-utils dbus-daemon dbus-bin iproute2
  libxml2-utils policykit-1 xvfb xauth procps
  # fonts so that offscreen and PDF rendering have glyphs
  fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Keep package scripts from starting cupsd, avahi-daemon or dbus during the install.
[ -e /usr/sbin/policy-rc.d ] || { printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d; chmod 755 /usr/sbin/policy-rc.d; }
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
