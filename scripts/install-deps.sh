#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing (run as root).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libopencv-dev libtbb-dev libglx-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
