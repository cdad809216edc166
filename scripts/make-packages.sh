#!/usr/bin/env bash
# Makes the Debian packages from the default (amd64) and the i686 (i386) builds, made before by
# scripts/run-tests.sh, and checks them: lintian finds no error, and neither the sample images
# nor their generator are in them (a generated sample on a real drive would destroy its
# firmware). The packages are left in each build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
for build in build build-i686; do
    [[ -f $build/CMakeCache.txt ]] || { echo "$0: $build is not configured" >&2; exit 1; }
    rm -f "$build"/odflash_*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    for deb in "$build"/odflash_*.deb; do
        if dpkg-deb -c "$deb" | grep -Ei 'sample|\.hex$'; then
            echo "$deb: holds a sample image or the generator" >&2
            status=1
        fi
        # lintian warns that it runs as root, which CI does.
        if lintian --fail-on error "$deb" 2> >(grep -v 'root privileges' >&2); then
            echo "$deb: lintian finds no error; $(dpkg-deb -f "$deb" Architecture), \
$(dpkg-deb -c "$deb" | grep -c '^-') files"
        else
            status=1
        fi
    done
done
exit $status
