#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libpng-dev libjpeg62-turbo-dev libogg-dev libvorbis-dev libfreetype-dev
    libopenal-dev libopenal1 libgl-dev libglu1-mesa-dev libgl1-mesa-dri libglx-mesa0
    libx11-dev libxrandr-dev libxtst-dev
    xvfb xauth x11-utils fonts-dejavu-core
    clang libclang-rt-14-dev
    locales imagemagick
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
