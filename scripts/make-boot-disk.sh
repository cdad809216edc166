#!/usr/bin/env bash
# Makes the boot disk from Debian packages and the i686 programs:
#
#   scripts/make-boot-disk.sh [--programs DIR] [--cache DIR] IMAGE.HEX... -o DIR
#
# DIR/odflash-boot.iso  an El Torito CD (isolinux) for PCs that cannot boot from USB;
# DIR/odflash-boot.img  a disk image for a USB stick: one FAT partition labelled ODFLASH
#                       holding the kernel and initramfs (BOOT/), the images given and a
#                       BACKUP folder, readable on any other computer.
#
# The kernel is built from Debian's linux-source-6.1 with boot/kernel.config merged into
# tinyconfig: everything it needs built in, no module, no IDE or ATA driver, loaded at 1 MiB so
# that it fits a PC with little memory; boot/kernel-memory-check.patch makes it say so in words
# on a PC with less than it needs. It is built once into the cache (default DIR/debs), as
# are the packages (linux-source-6.1, busybox-static:i386) fetched with apt-get download;
# nothing is installed for the guest. The programs are the static i686 build (--programs: the
# folder holding odflash-all, the five programs in one; default: built here with the i686
# preset into build-i686). The manual pages are rendered for the 80-column console and the
# keyboard layouts of boot/keymaps made into busybox's binary maps. Host packages: see
# scripts/setup-debian.sh.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
boot_dir=$source_dir/boot

usage() {
    echo "usage: $0 [--programs DIR] [--cache DIR] IMAGE.HEX... -o DIR" >&2
    exit 2
}

images=()
out=""
programs=""
cache=""
while (($#)); do
    case $1 in
        -o) out=${2:?}; shift 2 ;;
        --programs) programs=${2:?}; shift 2 ;;
        --cache) cache=${2:?}; shift 2 ;;
        -h | --help) usage ;;
        -*) usage ;;
        *) images+=("$1"); shift ;;
    esac
done
[[ -n $out ]] || usage
for image in "${images[@]}"; do
    [[ -f $image ]] || { echo "$0: no image $image" >&2; exit 2; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
cache=${cache:-$out/debs}
mkdir -p "$cache"

PROGRAM_NAMES=(odflash odflash-probe odflash-backup odflash-verify odflash-image)
STICK_BYTES=$((30 * 1024 * 1024))   # fits a stick sold as 32 MB
PARTITION_START=2048                # sectors: the usual 1 MiB alignment
LABEL=ODFLASH
KERNEL_SOURCE=linux-source-6.1
# The least memory the disk boots in from CD and runs every program with, odflash-image check
# of a 16-bank image in memory included, as measured in QEMU
# (tests/qemu/boot_disk_test.py least-memory); the loader's help screen says it.
LEAST_MEMORY_MB=24
# The kernel's command line: its messages kept to errors, no wait before a USB disk is scanned.
APPEND="quiet loglevel=3 usb-storage.delay_use=0"
KEYMAP_SOURCE=/usr/share/keymaps/i386

for tool in xorriso mcopy mmd mkfs.fat syslinux cpio xz apt-get dpkg-deb make gcc flex bison \
    bc patch loadkeys groff; do
    command -v "$tool" >/dev/null || {
        echo "$0: $tool is missing: run scripts/setup-debian.sh" >&2
        exit 1
    }
done

version=$(sed -n 's/^project(odflash VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

# --- the programs ---------------------------------------------------------------------------
if [[ -z $programs ]]; then
    (cd "$source_dir" && cmake --preset i686 >/dev/null &&
        cmake --build --preset i686 --target boot_programs)
    programs=$source_dir/build-i686/tools
fi
all_program=$(find "$programs" -name odflash-all -type f -perm -u+x 2>/dev/null | head -n 1)
[[ -n $all_program ]] || { echo "$0: no odflash-all in $programs" >&2; exit 1; }

# --- the Debian packages --------------------------------------------------------------------
fetch() {   # the .deb of a package, downloaded once into the cache
    local name=$1 deb
    deb=$(find "$cache" -name "${name%%:*}_*.deb" | head -n 1)
    if [[ -z $deb ]]; then
        (cd "$cache" && apt-get download -qq -o APT::Sandbox::User=root "$name") >&2 || return 1
        deb=$(find "$cache" -name "${name%%:*}_*.deb" | head -n 1)
    fi
    echo "$deb"
}
refresh_lists() {   # package lists older than the archive name versions it no longer has
    echo "$0: refreshing the package lists" >&2
    local sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
}
if ! source_deb=$(fetch "$KERNEL_SOURCE") || ! busybox_deb=$(fetch busybox-static:i386); then
    refresh_lists
    source_deb=$(fetch "$KERNEL_SOURCE")
    busybox_deb=$(fetch busybox-static:i386)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$busybox_deb" "$work/busybox"

# --- the kernel -----------------------------------------------------------------------------
# Built once per source package and configuration fragment; about half a minute on a few cores.
fragment=$boot_dir/kernel.config
memory_patch=$boot_dir/kernel-memory-check.patch
kernel_key=$(basename "$source_deb" .deb)-$(cat "$fragment" "$memory_patch" |
    sha256sum | cut -c 1-12)-$LEAST_MEMORY_MB
vmlinuz=$cache/kernel/$kernel_key/vmlinuz
if [[ ! -f $vmlinuz ]]; then
    echo "$0: building the kernel from $(basename "$source_deb")" >&2
    dpkg-deb --fsys-tarfile "$source_deb" |
        tar -xO --wildcards '*/linux-source-*.tar.xz' | tar -xJ -C "$work"
    tree=$(ls -d "$work"/linux-source-*)
    # Below the least memory the kernel's first words say so, before anything is unpacked.
    patch -s -p1 -d "$tree" <"$memory_patch"
    sed -i "s/@LEAST_MEMORY_MB@/$LEAST_MEMORY_MB/" "$tree/arch/x86/boot/main.c"
    # (The fragment's choices override tinyconfig's on purpose: their warnings say only that.)
    make -C "$tree" -s ARCH=i386 tinyconfig >/dev/null
    (cd "$tree" && scripts/kconfig/merge_config.sh -m .config "$fragment" >/dev/null 2>&1)
    make -C "$tree" -s ARCH=i386 olddefconfig >/dev/null 2>&1
    # A line of the fragment the kernel's own rules dropped (a missing dependency) is a fault.
    while IFS= read -r line; do
        case $line in
            CONFIG_*=*) grep -qxF "$line" "$tree/.config" ;;
            "# CONFIG_"*" is not set")
                name=${line#\# }
                name=${name%% *}
                ! grep -q "^$name=" "$tree/.config"
                ;;
            *) true ;;
        esac || { echo "$0: the kernel's configuration lost \"$line\"" >&2; exit 1; }
    done <"$fragment"
    make -C "$tree" -s ARCH=i386 -j"$(nproc)" bzImage KBUILD_BUILD_TIMESTAMP=@0 \
        KBUILD_BUILD_USER=odflash KBUILD_BUILD_HOST=odflash
    mkdir -p "$(dirname "$vmlinuz")"
    cp "$tree/arch/x86/boot/bzImage" "$vmlinuz.new"
    cp "$tree/.config" "$(dirname "$vmlinuz")/config"
    mv "$vmlinuz.new" "$vmlinuz"
    rm -rf "$tree"
fi

# --- the initramfs --------------------------------------------------------------------------
root=$work/root
mkdir -p "$root"/{bin,etc,proc,sys,dev,tmp,media,usr/share/help,usr/share/keymaps}
cp "$boot_dir/init" "$root/init"
for script in odflash-menu odflash-log-words odflash-help; do
    cp "$boot_dir/$script" "$root/bin/$script"
    chmod 755 "$root/bin/$script"
done
cp "$boot_dir/profile" "$root/etc/profile"
chmod 755 "$root/init"
cp "$work/busybox/bin/busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
echo "$version" >"$root/etc/odflash-version"
# One program under five names: the name picks the program.
i686-linux-gnu-strip -o "$root/bin/odflash-all" "$all_program"
for name in "${PROGRAM_NAMES[@]}"; do
    ln -s odflash-all "$root/bin/$name"
done
# The manual pages of the programs on the disk, for the 80-column console.
for name in "${PROGRAM_NAMES[@]}"; do
    page=$(ls "$source_dir/man/$name".[18] 2>/dev/null | head -n 1)
    [[ -n $page ]] || continue
    # A verbatim example wider than the console is folded at 79 columns, where the console
    # would have wrapped it anyway, so that the pager's pages keep their rows.
    groff -t -man -Tascii -P -cbou -rLL=79n -rHY=0 "$page" 2>"$work/groff.log" |
        fold -w 79 >"$root/usr/share/help/$name.txt"
    if [[ -s $work/groff.log ]]; then
        cat "$work/groff.log" >&2
        echo "$0: $page does not render cleanly" >&2
        exit 1
    fi
done
# The keyboard layouts as busybox loadkmap reads them.
layouts=()
while read -r name map words; do
    [[ -n $name && $name != \#* ]] || continue
    loadkeys -q -b "$KEYMAP_SOURCE/$map.kmap.gz" >"$root/usr/share/keymaps/$name.bmap"
    layouts+=("$name")
done <"$boot_dir/keymaps"
grep -v '^#' "$boot_dir/keymaps" >"$root/usr/share/keymaps/layouts"

# xz with a small dictionary: the kernel allocates the dictionary to unpack the initramfs, and
# xz -9's 64 MiB would not fit a PC of the drive's era.
pack() {   # a folder as a compressed newc archive
    (cd "$1" && find . -mindepth 1 | LC_ALL=C sort |
        cpio -o -H newc --quiet --reproducible --owner 0:0) |
        xz --check=crc32 --lzma2=preset=9e,dict=1MiB >"$2"
}
pack "$root" "$work/initrd.xz"
# The images go into a second archive for the CD: once the kernel runs, no driver reads the CD.
mkdir -p "$work/images/images"
for image in "${images[@]}"; do
    cp "$image" "$work/images/images/"
done
pack "$work/images" "$work/images.xz"

loader_config() {   # the loader's configuration with the initramfs files it loads
    grep -v '^@LAYOUT_ENTRIES@$' "$boot_dir/syslinux.cfg"
    for name in "${layouts[@]}"; do
        printf '\nLABEL %s\n  KERNEL vmlinuz\n  INITRD @INITRD@\n  APPEND @APPEND@ keymap=%s\n' \
            "$name" "$name"
    done
}
loader_files() {   # the configuration and the help screen into a folder, for INITRD
    loader_config | sed -e "s/@VERSION@/$version/" -e "s/@INITRD@/$2/" -e "s/@APPEND@/$APPEND/" \
        >"$1/$3"
    # The layouts four to a row: name and language.
    rows=$(grep -v '^#' "$boot_dir/keymaps" | awk 'NF {
        name = $1; $1 = ""; $2 = ""; sub(/^ +/, "")
        cell = sprintf("%-5s %-12s", name, $0)
        line = line cell
        if (++n % 4 == 0) { print "   " line; line = "" } }
        END { if (line != "") print "   " line }')
    awk -v rows="$rows" -v version="$version" -v memory="$LEAST_MEMORY_MB" '
        $0 == "@LAYOUTS@" { print rows; next }
        { gsub(/@VERSION@/, version); gsub(/@MEMORY@/, memory); print }' \
        "$boot_dir/loader-help.txt" >"$1/help.txt"
    cp /usr/lib/syslinux/modules/bios/{cat,libcom32,libutil}.c32 "$1/"
}

# --- the CD ---------------------------------------------------------------------------------
cd_root=$work/cd
mkdir -p "$cd_root/isolinux"
cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 "$cd_root/isolinux/"
cp "$vmlinuz" "$cd_root/isolinux/vmlinuz"
cp "$work/initrd.xz" "$work/images.xz" "$cd_root/isolinux/"
loader_files "$cd_root/isolinux" "initrd.xz,images.xz" isolinux.cfg
iso=$out/odflash-boot.iso
rm -f "$iso"
xorriso -as mkisofs -quiet -o "$iso" -V "$LABEL" -J -r \
    -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 -boot-info-table "$cd_root" 2>"$work/xorriso.log" ||
    { cat "$work/xorriso.log" >&2; exit 1; }

# --- the stick ------------------------------------------------------------------------------
# One primary FAT partition, active, behind syslinux's MBR; the boot files in BOOT/.
img=$out/odflash-boot.img
rm -f "$img"
truncate -s "$STICK_BYTES" "$img"
dd if=/usr/lib/syslinux/mbr/mbr.bin of="$img" conv=notrunc status=none
sectors=$((STICK_BYTES / 512 - PARTITION_START))
hex_bytes() {   # a value as COUNT little-endian bytes in printf's \x notation
    local value=$1 count=$2
    for ((; count > 0; count--)); do
        printf '\\x%02x' $((value & 255))
        value=$((value >> 8))
    done
}
chs() {   # a sector's cylinder, head and sector in the 255-head, 63-sector geometry
    local lba=$1 cylinder head sector
    cylinder=$((lba / (255 * 63)))
    head=$((lba / 63 % 255))
    sector=$((lba % 63 + 1))
    hex_bytes $((head | (sector | cylinder >> 8 << 6) << 8 | (cylinder & 255) << 16)) 3
}
# Active, type 04h (FAT16 of fewer than 65536 sectors), start and length in sectors; then the
# boot signature.
entry="\\x80$(chs $PARTITION_START)\\x04$(chs $((PARTITION_START + sectors - 1)))"
entry+="$(hex_bytes $PARTITION_START 4)$(hex_bytes $sectors 4)"
printf "$entry" | dd of="$img" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$img" bs=1 seek=510 conv=notrunc status=none
offset=$((PARTITION_START * 512))
mkfs.fat -F 16 -n "$LABEL" -i 0DF1A500 --offset "$PARTITION_START" -h "$PARTITION_START" \
    "$img" $((sectors / 2)) >/dev/null
part="$img@@$offset"
export MTOOLS_SKIP_CHECK=1
mmd -i "$part" ::BOOT ::BACKUP
mcopy -i "$part" "$vmlinuz" ::BOOT/VMLINUZ
mcopy -i "$part" "$work/initrd.xz" ::BOOT/INITRD.XZ
mkdir -p "$work/stick-boot"
loader_files "$work/stick-boot" "initrd.xz" syslinux.cfg
for file in "$work/stick-boot"/*; do
    name=$(basename "$file" | tr a-z A-Z)
    case $name in
        *.CFG | *.TXT)   # DOS line ends, for whoever reads them on another computer
            sed 's/$/\r/' "$file" >"$work/dos-text"
            mcopy -i "$part" "$work/dos-text" "::BOOT/$name"
            ;;
        *) mcopy -i "$part" "$file" "::BOOT/$name" ;;
    esac
done
for image in "${images[@]}"; do
    mcopy -i "$part" "$image" "::$(basename "$image")"
done
syslinux --offset "$offset" --directory /BOOT --install "$img"

# --- what was made --------------------------------------------------------------------------
{
    echo "odflash boot disk $version"
    echo "kernel: $(basename "$source_deb" .deb) with boot/kernel.config"
    echo "shell: $(basename "$busybox_deb")"
    echo "loader: $(dpkg-query -W -f='${Package} ${Version}  ' isolinux syslinux 2>/dev/null)"
    echo "programs: odflash-all as ${PROGRAM_NAMES[*]}"
    echo "keyboard layouts: ${layouts[*]}"
    echo "images: ${images[*]##*/}"
    printf 'size: %s %d bytes\n' vmlinuz "$(stat -c %s "$vmlinuz")" \
        initrd.xz "$(stat -c %s "$work/initrd.xz")" images.xz "$(stat -c %s "$work/images.xz")" \
        "initramfs unpacked" "$(du -sb "$root" | cut -f1)" \
        odflash-boot.iso "$(stat -c %s "$iso")" odflash-boot.img "$(stat -c %s "$img")"
} | tee "$out/odflash-boot.txt"
