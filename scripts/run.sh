#!/usr/bin/env bash
# Installs what is missing, builds, and starts build/stereo_demo on the virtual board in real time.
# The medium (/media) is ./media and the monitor picture goes to ./monitor/monitor.png; any
# VBOARD_* setting given in the environment is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target stereo_demo
mkdir -p monitor
export VBOARD_MEDIA="${VBOARD_MEDIA:-$PWD/media}" VBOARD_MONITOR="${VBOARD_MONITOR:-$PWD/monitor}"
exec build/stereo_demo
