#!/bin/sh
# Installs the build into a scratch prefix and checks the tree: the binary, the icon set
# in the hicolor theme, and the desktop entry and metainfo as their validators see them.
set -eu
cmake="$1" build="$2"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/tavik-install.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/tavik"
for size in 16 32 64 128 256 512; do
  test -s "$prefix/share/icons/hicolor/${size}x${size}/apps/org.tavik.Tavik.png"
done
desktop-file-validate "$prefix/share/applications/org.tavik.Tavik.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.tavik.Tavik.metainfo.xml"
echo "install tree ok"
