#!/usr/bin/env bash
# Makes the Debian packages from the default (amd64) and the i686 (i386) builds, made before by
# scripts/run-tests.sh, and checks them: lintian finds no error; neither the sample images nor
# their generator are in them (a generated sample on a real drive would destroy its firmware);
# the documents are in /usr/share/doc/odflash; and the package, every manual page in it and
# every program's --version say the project's version. The packages are left in each build
# folder.
#
#   bash scripts/make-packages.sh [BUILD_DIR...]     (default: build build-i686)
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(odflash VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DOCUMENTS=(copyright changelog.gz README.md.gz docs/recovery.md.gz docs/real-pc.md.gz
           docs/simulator.md.gz docs/image-tool.md.gz docs/pictures/update-final.png)

# What a package holds must say the version it is packaged as.
check_versions() {
    local deb=$1 contents
    contents=$(mktemp -d)
    dpkg-deb -x "$deb" "$contents"
    local problems=0
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || {
        echo "$deb: version $(dpkg-deb -f "$deb" Version), the project is $version" >&2
        problems=1
    }
    for document in "${DOCUMENTS[@]}"; do
        [[ -f $contents/usr/share/doc/odflash/$document ]] || {
            echo "$deb: no /usr/share/doc/odflash/$document" >&2
            problems=1
        }
    done
    for page in "$contents"/usr/share/man/man*/*.gz; do
        zcat "$page" | head -1 | grep -q "\"odflash $version\"" || {
            echo "$deb: ${page#"$contents"} does not say odflash $version" >&2
            problems=1
        }
    done
    for program in "$contents"/usr/bin/*; do
        # The i386 programs are static; where this kernel cannot start them, qemu-i386 can.
        said=$("$program" --version 2>/dev/null || qemu-i386 "$program" --version 2>/dev/null) || true
        [[ $said == "$(basename "$program") $version" ]] || {
            echo "$deb: ${program#"$contents"} --version says \"$said\"" >&2
            problems=1
        }
    done
    rm -rf "$contents"
    return $problems
}

builds=("$@")
((${#builds[@]})) || builds=(build build-i686)
status=0
for build in "${builds[@]}"; do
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
        if check_versions "$deb"; then
            echo "$deb: odflash $version in the package, its manual pages and its programs;" \
                 "the documents in /usr/share/doc/odflash"
        else
            status=1
        fi
    done
done
exit $status
