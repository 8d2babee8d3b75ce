#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing. One query of the
# package database for all of them, so that a machine that has them all goes on at once.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libpng-dev libjpeg62-turbo-dev libogg-dev libvorbis-dev libfreetype-dev
    libopenal-dev libopenal1 libgl-dev libglu1-mesa-dev libgl1-mesa-dri libglx-mesa0
    libx11-dev libxrandr-dev libxtst-dev
    xvfb xauth x11-utils fonts-dejavu-core xserver-xorg-core xserver-xorg-video-dummy
    clang libclang-rt-14-dev
    locales imagemagick libjpeg-turbo-progs netpbm
)

# "name:ii..." for each package dpkg knows and has installed; a name it does not know is missing.
installed=" "
while IFS=: read -r name status; do
    if [[ $status == ii* ]]; then installed+="$name "; fi
done < <(dpkg-query -W -f='${Package}:${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    [[ $installed == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
