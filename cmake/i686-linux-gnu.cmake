# Cross build for the PCs of the drive's era (Pentium II and III, Athlon): Debian's
# i686-linux-gnu compiler, static programs, nothing beyond the i686 instruction set. A Pentium II
# has no SSE, so the compiler must neither emit SSE or MMX nor keep floating point in SSE
# registers; the x87 unit does that work.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ODFLASH_I686_FLAGS "-march=i686 -mtune=pentium2 -mno-mmx -mno-sse -mno-sse2 -mno-3dnow -mfpmath=387")
# Each function and object in a section of its own, so that the linker drops what no program
# calls: the boot disk's programs live in memory, on PCs with as little as 64 MB.
string(APPEND ODFLASH_I686_FLAGS " -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${ODFLASH_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ODFLASH_I686_FLAGS}")
# Static: the boot disk has no C library of its own, and a rescue system's may not match.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")

# The 64-bit kernel would run the i686 programs itself, but it runs them on this machine's CPU,
# where an SSE instruction slipped in from a library goes unnoticed. QEMU's user-mode emulator
# as a Pentium II refuses every SSE instruction, so the tests (and the sample generator at build
# time) run through it, as on the PCs the build is for.
find_program(ODFLASH_QEMU_I386 qemu-i386)
if(ODFLASH_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ODFLASH_QEMU_I386} -cpu pentium2)
endif()
