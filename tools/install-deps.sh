#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# program need. Non-interactive and safe to run again: packages already
# present are left alone and nothing is downloaded when none is missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config clang-14 libclang-rt-14-dev
    # libraries
    zlib1g-dev libjpeg62-turbo-dev libtiff-dev lib3ds-dev
    qt6-base-dev libqt6opengl6-dev
    libgl-dev libglu1-mesa-dev libegl-dev libgl1-mesa-dri mesa-utils
    libportaudio2 portaudio19-dev libasound2-dev libjack-jackd2-dev
    jackd2
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core
    imagemagick sox libsox-fmt-base
    # independent judges and peers used by tests and benchmarks
    espeak-ng pocketsphinx-testdata python-matplotlib-data
    codec2 libcodec2-dev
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

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
