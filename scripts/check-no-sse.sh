#!/usr/bin/env bash
# Checks that i686 programs hold no MMX, SSE or later instruction outside the C library's
# CPU-dispatched string functions, so that a Pentium II (which has no SSE) runs them:
#
#   scripts/check-no-sse.sh [--objdump OBJDUMP] PROGRAM...
#
# glibc carries SSE2, SSSE3 and SSE4.2 variants of memcpy, strlen and their kin and picks one at
# start-up from CPUID; on a CPU without SSE they are never called. Every other function must
# use neither the MMX and XMM registers nor the SSE-only instructions that name neither.
set -euo pipefail

objdump=objdump
if [[ ${1:-} == --objdump ]]; then
    objdump=$2
    shift 2
fi
(($#)) || { echo "usage: $0 [--objdump OBJDUMP] PROGRAM..." >&2; exit 2; }

DISPATCHED='_(sse2|sse2_bsf|sse2_rep|sse2_unaligned|ssse3|ssse3_rep|sse4_1|sse4_2|sse42|avx|avx2|evex|avx512)[a-z0-9_]*>:$'
REGISTERS='%(x|y|z)mm[0-9]|%mm[0-7]'
MNEMONICS='^(ldmxcsr|stmxcsr|sfence|lfence|mfence|movnti|clflush|prefetchnta|prefetcht[012]|emms)$'

status=0
for program in "$@"; do
    offending=$("$objdump" -d --no-show-raw-insn "$program" | awk -F '\t' \
        -v registers="$REGISTERS" -v mnemonics="$MNEMONICS" -v dispatched="$DISPATCHED" '
        /^[0-9a-f]+ <.*>:$/ { function_name = $0; skip = ($0 ~ dispatched); next }
        skip || NF < 2 { next }
        {
            split($2, words, " ")
            if (words[1] ~ mnemonics || $2 ~ registers) count[function_name]++
        }
        END { for (name in count) print count[name], name }')
    if [[ -n $offending ]]; then
        echo "$program: instructions a Pentium II lacks, in:" >&2
        echo "$offending" | sort -k2 >&2
        status=1
    else
        echo "$program: i686 instructions only"
    fi
done
exit $status
