#!/usr/bin/env bash
# Installs what building, running and testing Quorvex need on Debian 12, then the front end's npm
# packages. Safe to run again: it installs only what is missing and reinstalls the npm packages
# only when ui/package-lock.json changed since the last install.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(
  # Build
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev libzip-dev zlib1g-dev libarchive-dev
  libbrotli-dev nlohmann-json3-dev libsecret-1-dev libdbusmenu-glib-dev libfmt-dev
  libgtest-dev googletest
  # Fuzz targets: clang with libFuzzer and the sanitizers
  clang libclang-rt-14-dev
  # Tools the app drives
  yt-dlp ffmpeg aria2
  # Tests and benchmarks: a private X server, window manager and session bus per test, the
  # WebDriver for the app's web view, and the Python client that drives it
  webkit2gtk-driver xvfb xauth openbox dbus-daemon dbus-x11 xdotool x11-utils xclip
  python3-selenium python3-pytest python3-pytest-timeout gnome-keyring at-spi2-core hyperfine
  unzip scrot
  # A GTK drag source for the link-drop test
  python3-gi gir1.2-gtk-3.0
  # The Debian package: cpack asks dpkg-shlibdeps for its dependencies; its test validates the
  # desktop entry and has lintian check the package
  dpkg-dev desktop-file-utils lintian
)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

as_root() {
  if [[ $EUID -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "setup: installing packages needs root; run as root or install sudo" >&2
    exit 1
  fi
}

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" </dev/null
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 20)); then
  echo "setup: the front end's build tools need Node.js 20 or newer; found $(node --version)" >&2
  exit 1
fi

# node_modules is current when it was installed from the lock file as it is now.
lock_hash=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
stamp=ui/node_modules/.quorvex-lock-sha256
if [[ ! -f $stamp || $(cat "$stamp") != "$lock_hash" ]]; then
  echo "setup: installing the front end's npm packages"
  (cd ui && npm ci --no-audit --no-fund </dev/null)
  echo "$lock_hash" >"$stamp"
fi
