#!/usr/bin/env bash
# After `make install` or `make uninstall` into a live prefix: rebuilds the caches that the
# desktop reads, the desktop database (mimeinfo.cache, behind "Open with") and the hicolor icon
# cache, with the tools that are present. A package leaves this to dpkg's triggers; a staged
# install (DESTDIR) to whoever installs the staged files.
#   refresh-desktop-caches.sh PREFIX
set -u
prefix=${1:?usage: refresh-desktop-caches.sh PREFIX}
applications="$prefix/share/applications"
icons="$prefix/share/icons/hicolor"
if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$applications" ]; then
  update-desktop-database -q "$applications" ||
    echo "refresh-desktop-caches: update-desktop-database failed for $applications" >&2
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -d "$icons" ]; then
  gtk-update-icon-cache -q -t -f "$icons" ||
    echo "refresh-desktop-caches: gtk-update-icon-cache failed for $icons" >&2
fi
exit 0
