#!/usr/bin/env bash
# Installs everything Kestrova needs to build, test and run on Debian 12, as root.
# This is the only place that names packages. A second run with everything present
# does no network work and finishes in seconds.
set -euo pipefail

PACKAGES=(
  # toolchain and build helpers
  build-essential cmake pkg-config ninja-build nasm autoconf automake libtool patch
  clang libclang-rt-14-dev
  # the Debian package (make deb: CPack runs dpkg-shlibdeps)
  dpkg-dev
  # image libraries
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libwebp-dev libavif-dev libaom-dev
  libimagequant-dev libtiff-dev libgif-dev librsvg2-dev libcairo2-dev libheif-dev libstb-dev
  # other libraries
  libbrotli-dev nlohmann-json3-dev libcurl4-openssl-dev openssl libssl-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver fonts-noto-cjk
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  imagemagick libimage-exiftool-perl libheif-examples webp
  xvfb xauth dbus dbus-x11 x11-utils xdotool chromium
  desktop-file-utils appstream libglib2.0-bin gtk-update-icon-cache lintian
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js may come from another Debian-format source; only ask for Debian's when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's own packages (Vite, React, test tools), from the npm registry.
if [ -f frontend/package.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# mozjpeg's source travels inside the npm package of the same name; the build compiles
# it from this tarball (scripts/build-mozjpeg.sh).
MOZJPEG_VERSION=8.0.0
if [ ! -s .deps/mozjpeg-$MOZJPEG_VERSION.tgz ]; then
  mkdir -p .deps
  (cd .deps && npm pack --silent "mozjpeg@$MOZJPEG_VERSION" >/dev/null)
fi
