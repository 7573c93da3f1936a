#!/usr/bin/env bash
# Sets up and builds, then starts the installer in a window. Without a display it runs both
# bundles' self-checks and writes previews of the screens into preview/ instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDERIS_TESTS=OFF "$@"

model=$(sed -n 's/^KALDERIS_MODEL:STRING=//p' build/CMakeCache.txt)
installer="build/bundles/KALDERIS $model Installer.app/Contents/MacOS/kalderis"
device="build/bundles/KALDERIS $model.app/Contents/MacOS/kalderis"

"$installer" --self-check
"$device" --self-check
build/tools/screen-gallery docs/screens 2>/dev/null

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$installer"
fi

mkdir -p preview
for step in 0 1 2; do
    "$installer" --preview-step "$step" --render-preview "preview/installer-step-$step.png"
done
"$device" --render-preview preview/device-settings.png
echo "No display: previews written to $(pwd)/preview"
