#!/usr/bin/env bash
# Sets up and builds, then starts the installer in a window. Without a display it runs every
# bundle's self-check and writes previews of the screens into preview/ instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDERIS_TESTS=OFF "$@"

# The first model of KALDERIS_MODELS.
model=$(sed -n 's/^KALDERIS_MODELS:STRING=\([^;]*\).*/\1/p' build/CMakeCache.txt)
installer="build/bundles/KALDERIS $model Installer.app/Contents/MacOS/kalderis"
device="build/bundles/KALDERIS $model.app/Contents/MacOS/kalderis"

for app in build/bundles/*.app; do
    "$app/Contents/MacOS/kalderis" --self-check
done
build/tools/screen-gallery docs/screens 2>/dev/null
build/tools/screen-gallery docs/screens/en en 2>/dev/null

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$installer"
fi

mkdir -p preview
for step in 0 1 2; do
    "$installer" --preview-step "$step" --render-preview "preview/installer-step-$step.png"
done
"$device" --render-preview preview/device-settings.png
echo "No display: previews written to $(pwd)/preview"
