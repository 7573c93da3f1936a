#!/usr/bin/env bash
# P6: the package installer installs a 200 MB bundle (four 40 MB incompressible files and 4,000
# files of 10 KB) with every check on, against `tar -xzf` of the same archive into the same folder
# followed by `sync -f`. Alternating pairs; prints the medians and their ratio.
#   bench/install.sh [BUILD_FOLDER]     default build-bench; PAIRS=N (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-bench}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release -DKALDERIS_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target kalderis-package-installer kalderis-sign >/dev/null
build=$(cd "$build" && pwd)
key=$(sed -n 's/^KALDERIS_SIGNING_KEY:FILEPATH=//p' "$build/CMakeCache.txt")
key=${key:-$build/signing/development-key.pem}

# On the disk the build is on, as /Applications would be, not on a memory file system.
work=$(mktemp -d "$build/bench-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
bundle="$work/source/KALDERIS R460.app"
mkdir -p "$bundle/Contents/Resources/small"
printf '<plist><dict/></plist>\n' >"$bundle/Contents/Info.plist"
for i in 1 2 3 4; do
    head -c $((40 * 1024 * 1024)) /dev/urandom >"$bundle/Contents/Resources/large-$i.bin"
done
for i in $(seq 4000); do
    head -c 10240 /dev/urandom >"$bundle/Contents/Resources/small/file-$i.bin"
done
(cd "$work/source" && tar -czf "$work/Driver.pkg" "KALDERIS R460.app")
"$build/src/pkginstaller/kalderis-sign" --version 1.0.0 --serial 1 "$key" "$work/Driver.pkg"
mkdir -p "$work/Applications"

seconds() {
    local start=$EPOCHREALTIME
    "$@"
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}'
}
install() {
    "$build/src/pkginstaller/kalderis-package-installer" --confirm --target "$work/Applications" \
        "$work/Driver.pkg"
}
untar() { tar -xzf "$work/Driver.pkg" -C "$work/Applications" && sync -f "$work/Applications"; }
clear() { rm -rf "$work/Applications/"* && sync -f "$work/Applications"; }

: >"$work/floor"
: >"$work/figure"
for _ in $(seq "${PAIRS:-5}"); do
    clear
    seconds untar >>"$work/floor"
    clear
    seconds install >>"$work/figure"
done
median() { sort -n "$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
floor=$(median "$work/floor")
figure=$(median "$work/figure")
awk -v figure="$figure" -v floor="$floor" -v pairs="${PAIRS:-5}" 'BEGIN {
    ratio = figure / floor
    printf "| P6 | install of the 200 MB package (four 40 MB incompressible files, 4,000 files of 10 KB), every check on, %d alternating pairs | %.2f s, `tar -xzf` of the same archive into the same folder + `sync -f` | %.2f s | %.2f× | ≤ 1.0× | %s |\n", pairs, floor, figure, ratio, ratio <= 1.0 ? "met" : "**missed**"
}'
