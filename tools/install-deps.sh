#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# program need. Non-interactive and safe to run again: packages already
# present are left alone and nothing is downloaded when none is missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config clang-14 libclang-rt-14-dev
    # llvm-symbolizer names the frames of sanitizer reports
    llvm-14
    # the pointer member check reads clang's parse through libclang
    python3-clang-14
    # libraries
    zlib1g-dev libjpeg62-turbo-dev libtiff-dev lib3ds-dev
    qt6-base-dev libqt6opengl6-dev
    libgl-dev libglu1-mesa-dev libegl-dev libgl1-mesa-dri mesa-utils
    libportaudio2 portaudio19-dev libasound2-dev libjack-jackd2-dev
    jackd2
    libfreetype-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core
    # tools/exit-time.sh drives the program's windows
    xdotool
    # a window manager for the window tests that need window frames
    openbox
    # the desktop opener for help pages and web links
    xdg-utils
    imagemagick sox libsox-fmt-base
    assimp-utils libassimp-dev
    # independent judges and peers used by tests and benchmarks
    espeak-ng pocketsphinx-testdata python-matplotlib-data
    python3
    codec2 libcodec2-dev
    # the preview page's browser test: the system's Chromium, driven from node
    chromium
    libdeflate-dev
    libdraco-dev
    libopus-dev
    libmeshoptimizer-dev libcgal-dev
    libflac-dev libopenjp2-7-dev
    # the decimal-comma locale of the text-form tests
    locales
)

# node and npm may come from elsewhere than Debian; Debian's are added only
# when there are none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

# The decimal-comma locale that the text-form tests switch to.
ensure_locale() {
    if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
        local run=""
        if [ "$(id -u)" -ne 0 ]; then
            run="sudo"
        fi
        $run localedef -i de_DE -f UTF-8 de_DE.UTF-8
    fi
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# playwright-core at the version tools/node/package.json pins, from the npm
# registry into tools/node/node_modules (never committed).
install_node_modules() {
    local folder
    folder="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node"
    local wanted
    wanted="$(sed -n 's/.*"playwright-core": *"\([^"]*\)".*/\1/p' "$folder/package.json")"
    local present=""
    if [ -f "$folder/node_modules/playwright-core/package.json" ]; then
        present="$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$folder/node_modules/playwright-core/package.json" | head -n 1)"
    fi
    if [ "$present" != "$wanted" ]; then
        echo "Installing playwright-core $wanted into $folder/node_modules"
        npm install --prefix "$folder" --no-audit --no-fund --no-save --loglevel=error >/dev/null
    fi
}

if [ ${#missing[@]} -eq 0 ]; then
    install_node_modules
    ensure_locale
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
install_node_modules
ensure_locale
