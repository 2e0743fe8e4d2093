#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and
# benchmarking the program needs, but only those that are missing. With
# --windows, also what the Windows build and its tests under Wine need.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  fonts-liberation
  xvfb xauth xdotool x11-utils imagemagick
  # The window as a screen reader meets it: the accessibility bus, a
  # listener on it, and a window manager to hand the focus back.
  at-spi2-core dbus-daemon python3-pyatspi openbox
  hyperfine time diffutils python3
  # File systems made on loop files, where copies share their extents.
  xfsprogs btrfs-progs
  # The runtime package without a version in its name: both releases have it.
  clang libclang-rt-dev
  desktop-file-utils appstream
  dpkg-dev file lintian
  # hardening-check, which the package test runs on the packaged program.
  devscripts
)
if [ "${1:-}" = "--windows" ]; then
  # The posix flavour of the cross compiler: its runtime has std::thread.
  packages+=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    googletest
    wine wine64
    # The narrow font the test prefix gives the layouts.
    fonts-urw-base35
    # The Windows program's icon, made from the PNGs at build time.
    icoutils
    # The installer and the portable zip; the installer's summary rewritten
    # through libmsi so that two builds give the same bytes.
    wixl zip gir1.2-libmsi-1.0 python3-gi
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_prefix=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_prefix=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_prefix[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_prefix[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
