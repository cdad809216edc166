#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it under .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
drift=()
while IFS= read -r -d '' file; do
    clang-format --style=file "$file" | cmp -s - "$file" || drift+=("$file")
done < <(git ls-files -z '*.cpp' '*.hpp')
if ((${#drift[@]})); then
    printf 'not formatted (run: clang-format -i FILE):\n' >&2
    printf '  %s\n' "${drift[@]}" >&2
    exit 1
fi
echo "clang-format: every C++ file as .clang-format has it"
