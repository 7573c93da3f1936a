#!/usr/bin/env bash
# Checks that the bundles of the checked-out commit are reproducible: builds it twice, each from a
# clone of its own in a temporary folder of another name, the second build started at least a
# minute after the first, under another umask, time zone and locale (and, as root, as another
# user), both signed with one test key, then compares the two bundles/ folders with diffoscope.
# Exit status 0 when every byte is the same; otherwise diffoscope shows the differences.
#   scripts/check-reproducible.sh [CMAKE OPTIONS...]   e.g. "-DKALDERIS_MODELS=R460;T580;V690"
# KALDERIS_SIGNING_KEY=FILE signs with that key instead of a test key made for the run; JOBS=N
# sets each build's parallel jobs. Uncommitted changes are not part of what is built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# diffoscope alone, without the hundreds of packages that it only recommends: for files that are
# the same it needs nothing more, and for programs binutils is there already.
if ! command -v diffoscope >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        diffoscope >/dev/null
fi

commit=$(git rev-parse HEAD)
first=$(mktemp -d "${TMPDIR:-/tmp}/kalderis-build-a.XXXXXX")
second=$(mktemp -d "${TMPDIR:-/tmp}/kalderis-second-build.XXXXXX")
trap 'rm -rf "$first" "$second"' EXIT

key="${KALDERIS_SIGNING_KEY:-}"
if [ -z "$key" ]; then
    key="$first/test-key.pem"
    openssl genpkey -algorithm ed25519 -out "$key" 2>/dev/null
fi
key=$(realpath "$key")

# Each build clones the commit into FOLDER/kalderis and builds the Release bundles into
# FOLDER/kalderis/build. As root the second build runs as nobody, in a clone and with a copy of the
# key that nobody owns.
for folder in "$first" "$second"; do
    git clone --quiet --no-checkout "$root" "$folder/kalderis"
    git -C "$folder/kalderis" checkout --quiet --detach "$commit"
done
second_key="$key"
as_second_user=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
    second_key="$second/key.pem"
    cp "$key" "$second_key"
    chown -R nobody "$second"
    as_second_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
fi

# build FOLDER UMASK TIME-ZONE LOCALE KEY [COMMAND PREFIX...]
build() {
    local folder=$1 mask=$2 zone=$3 locale=$4 signing_key=$5
    shift 5
    "$@" env HOME="$folder" TZ="$zone" LC_ALL="$locale" bash -c \
        'umask "$1" && shift && exec "$0/kalderis/scripts/setup.sh" "$0/kalderis/build" "$@"' \
        "$folder" "$mask" -DCMAKE_BUILD_TYPE=Release -DKALDERIS_TESTS=OFF \
        "-DKALDERIS_SIGNING_KEY=$signing_key" "${cmake_options[@]}"
}
cmake_options=("$@")

echo "Building $commit in $first"
started=$(date +%s)
build "$first" 0022 UTC C.UTF-8 "$key"
wait_for=$((started + 61 - $(date +%s)))
if ((wait_for > 0)); then
    sleep "$wait_for"
fi
echo "Building it again in $second${as_second_user:+ as nobody}," \
    "$(($(date +%s) - started)) s after the first build began"
build "$second" 0002 Pacific/Auckland C "$second_key" "${as_second_user[@]}"

# The files' bytes, and the modes that the bundles give them; who built them and when stays on
# each build machine.
a="$first/kalderis/build/bundles"
b="$second/kalderis/build/bundles"
modes() { (cd "$1" && find . -mindepth 1 -printf '%M %P\n' | LC_ALL=C sort); }
files=$(find "$a" -type f | wc -l)
if diffoscope --exclude-directory-metadata=yes "$a" "$b" && diff <(modes "$a") <(modes "$b"); then
    echo "Reproducible: the $files files under bundles/ are byte-identical in both builds"
else
    echo "Not reproducible: the builds of $commit differ (see above)" >&2
    exit 1
fi
