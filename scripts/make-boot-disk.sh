#!/usr/bin/env bash
# Makes the boot disk from Debian packages and the i686 programs:
#
#   scripts/make-boot-disk.sh [--programs DIR] [--cache DIR] IMAGE.HEX... -o DIR
#
# DIR/odflash-boot.iso  an El Torito CD (isolinux) for PCs that cannot boot from USB;
# DIR/odflash-boot.img  a disk image for a USB stick or a second hard disk: one FAT partition
#                       labelled ODFLASH holding the kernel and initramfs (BOOT/), the images
#                       given and a BACKUP folder, readable on any other computer.
#
# The kernel is Debian's 686 flavour (linux-image-686:i386) and the shell busybox-static:i386,
# both fetched with apt-get download into the cache (default DIR/debs); nothing is installed
# for the guest. The programs are the static i686 build (--programs: the folder holding
# odflash and its companions; default: built here with the i686 preset into build-i686).
# The initramfs holds no IDE or ATA driver: the kernel has them as modules, so both channels
# stay free. Host packages: see scripts/setup-debian.sh.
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

# Everything the initramfs needs to keep files, and nothing that drives IDE: USB host
# controllers and storage, the SCSI disk layer under it, FAT with its code page and character
# set, the floppy, and the USB keyboard for boards without a PS/2 port. Their dependencies
# follow from the modules themselves.
MODULES=(ehci-pci ohci-pci uhci-hcd xhci-pci usb-storage sd_mod crct10dif_generic
         vfat nls_cp437 nls_ascii floppy usbhid hid-generic)
# What must never be in it: the drivers that would take the IDE channels from the tool.
FORBIDDEN_MODULE='^(libata|ata_.*|pata_.*|ide.*|sata_.*|ahci)\.ko'
PROGRAM_NAMES=(odflash odflash-probe odflash-backup odflash-verify odflash-image)
STICK_BYTES=$((30 * 1024 * 1024))   # fits a stick sold as 32 MB
PARTITION_START=2048                # sectors: the usual 1 MiB alignment
LABEL=ODFLASH

for tool in xorriso mcopy mmd mkfs.fat syslinux cpio xz apt-get dpkg-deb depmod modinfo; do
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
found_programs=()
for name in "${PROGRAM_NAMES[@]}"; do
    path=$(find "$programs" -name "$name" -type f -perm -u+x 2>/dev/null | head -n 1)
    [[ -n $path ]] && found_programs+=("$path")
done
((${#found_programs[@]})) || { echo "$0: no odflash program in $programs" >&2; exit 1; }

# --- the Debian packages --------------------------------------------------------------------
package_of() {
    apt-cache depends "$1" 2>/dev/null | sed -n 's/^  Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1
}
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
kernel_package=$(package_of linux-image-686:i386)
[[ -n $kernel_package ]] || { refresh_lists; kernel_package=$(package_of linux-image-686:i386); }
if [[ -z $kernel_package ]]; then
    echo "$0: the package lists have no i386 kernel: run scripts/setup-debian.sh" >&2
    exit 1
fi
if ! kernel_deb=$(fetch "$kernel_package") || ! busybox_deb=$(fetch busybox-static:i386); then
    refresh_lists
    kernel_package=$(package_of linux-image-686:i386)
    kernel_deb=$(fetch "$kernel_package")
    busybox_deb=$(fetch busybox-static:i386)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$kernel_deb" "$work/kernel"
dpkg-deb -x "$busybox_deb" "$work/busybox"
kernel_version=$(ls "$work/kernel/lib/modules")
modules_dir=$work/kernel/lib/modules/$kernel_version

# --- the initramfs --------------------------------------------------------------------------
root=$work/root
mkdir -p "$root"/{bin,etc,proc,sys,dev,tmp,media}
cp "$boot_dir/init" "$root/init"
cp "$boot_dir/odflash-page" "$root/bin/odflash-page"
cp "$boot_dir/profile" "$root/etc/profile"
chmod 755 "$root/init" "$root/bin/odflash-page"
cp "$work/busybox/bin/busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
echo "$version" >"$root/etc/odflash-version"
for path in "${found_programs[@]}"; do
    i686-linux-gnu-strip -o "$root/bin/$(basename "$path")" "$path"
done

declare -A wanted=()
module_path() {
    find "$modules_dir/kernel" -name "$1.ko" -o -name "${1//_/-}.ko" -o -name "${1//-/_}.ko" |
        head -n 1
}
add_module() {   # a module by name, then what it depends on
    local path dependency
    path=$(module_path "$1")
    [[ -n $path ]] || { echo "$0: no module $1 in $kernel_package" >&2; exit 1; }
    [[ -n ${wanted[$path]:-} ]] && return
    wanted[$path]=1
    for dependency in $(modinfo -F depends "$path" | tr ',' ' '); do
        add_module "$dependency"
    done
    # A soft dependency may name an alias (crc-t10dif's "crct10dif" is a crypto algorithm):
    # those are in MODULES by their module names.
    for dependency in $(modinfo -F softdep "$path" | sed -n 's/^pre: *//p'); do
        if [[ -n $(module_path "$dependency") ]]; then
            add_module "$dependency"
        fi
    done
}
for module in "${MODULES[@]}"; do
    add_module "$module"
done
for path in "${!wanted[@]}"; do
    if basename "$path" | grep -Eq "$FORBIDDEN_MODULE"; then
        echo "$0: $path would drive the IDE channels" >&2
        exit 1
    fi
    target=$root/lib/modules/$kernel_version/${path#"$modules_dir/"}
    mkdir -p "$(dirname "$target")"
    cp "$path" "$target"
done
cp "$modules_dir"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$kernel_version/"
depmod -b "$root" "$kernel_version"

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

vmlinuz=$(ls "$work/kernel/boot"/vmlinuz-*)
loader_config() {   # the loader's configuration with the initramfs files it loads
    sed -e "s/@VERSION@/$version/" -e "s/@INITRD@/$1/" "$boot_dir/syslinux.cfg"
}

# --- the CD ---------------------------------------------------------------------------------
cd_root=$work/cd
mkdir -p "$cd_root/isolinux"
cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 "$cd_root/isolinux/"
cp "$vmlinuz" "$cd_root/isolinux/vmlinuz"
cp "$work/initrd.xz" "$work/images.xz" "$cd_root/isolinux/"
loader_config "initrd.xz,images.xz" >"$cd_root/isolinux/isolinux.cfg"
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
loader_config "initrd.xz" | sed 's/$/\r/' >"$work/syslinux.cfg"
mcopy -i "$part" "$work/syslinux.cfg" ::BOOT/SYSLINUX.CFG
for image in "${images[@]}"; do
    mcopy -i "$part" "$image" "::$(basename "$image")"
done
syslinux --offset "$offset" --directory /BOOT --install "$img"

# --- what was made --------------------------------------------------------------------------
{
    echo "odflash boot disk $version"
    echo "kernel: $(basename "$kernel_deb")"
    echo "shell: $(basename "$busybox_deb")"
    echo "loader: $(dpkg-query -W -f='${Package} ${Version}  ' isolinux syslinux 2>/dev/null)"
    echo "programs: ${found_programs[*]##*/}"
    echo "modules: $(for path in "${!wanted[@]}"; do basename "$path" .ko; done | sort | tr '\n' ' ')"
    echo "images: ${images[*]##*/}"
    printf 'size: %s %d bytes\n' vmlinuz "$(stat -c %s "$vmlinuz")" \
        initrd.xz "$(stat -c %s "$work/initrd.xz")" images.xz "$(stat -c %s "$work/images.xz")" \
        "initramfs unpacked" "$(du -sb "$root" | cut -f1)" \
        odflash-boot.iso "$(stat -c %s "$iso")" odflash-boot.img "$(stat -c %s "$img")"
} | tee "$out/odflash-boot.txt"
