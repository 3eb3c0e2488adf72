#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is
# missing; further packages may be named as arguments (CI's clang-14).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libzip-dev libdeflate-dev zlib1g-dev libpugixml-dev nlohmann-json3-dev libgtest-dev
  xvfb xauth fonts-wqy-microhei fonts-noto-color-emoji python3 python3-docx
  time
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
