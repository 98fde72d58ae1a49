#!/usr/bin/env bash
# The one list of system packages tarvel needs to build, test and run.
# Idempotent: installs only what is missing. Runs as root (or via sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Lottie player's reference pictures and speed peer (tests and benchmarks only)
  librlottie-dev
  # Unicode segmentation (graphemes, words, line breaks)
  libicu-dev
  # the allocator of the program and the benchmarks
  libjemalloc2
  # JSON, Boost (Geometry, Asio, Beast, URL), HTTP
  nlohmann-json3-dev libboost1.81-dev libcurl4-openssl-dev libssl-dev
  # GPU layer: OpenGL 4.5 through libepoxy, headless EGL on Mesa llvmpipe
  libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  # loopback HTTP server for network tests
  python3
  # certificates for the TLS variant of the service stand-in
  openssl
  # fonts: FreeType, stb image writing and decoding, the faces (atlases made at build time, real metrics in tests)
  libfreetype-dev libstb-dev fonts-roboto-unhinted fonts-dejavu-core
  # pictures: PNG, WebP (with its animation demuxer) and JPEG decoding; the command-line tools are
  # the peers of the decoding benchmarks
  libpng-dev libwebp-dev libjpeg62-turbo-dev webp libjpeg-turbo-progs
  # libFuzzer targets (clang + ASan + UBSan)
  clang-19 libfuzzer-19-dev libclang-rt-19-dev
  # ui toolkit: window and input, text shaping and rasterising, SVG, fonts;
  # a virtual X server with XTest and keyboard-layout switching for the window tests
  libsdl2-dev libharfbuzz-dev librsvg2-dev
  fonts-noto-color-emoji fonts-symbola fonts-droid-fallback fontconfig
  xvfb libxtst-dev x11-xkb-utils
  # the program: links open in the system browser through xdg-open; native file dialogs through
  # zenity (xdotool answers a real one in a test)
  xdg-utils zenity xdotool
  # media: audio decoding (FFmpeg libraries), the ffmpeg executable for video
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  # web embeds and the provider sign-in page: WebKitGTK web views over the window
  libwebkit2gtk-4.1-dev
  # the clipboard tests read what the program wrote from another process
  xclip
  # a program a test finds still running past its time has its threads' stacks written out
  gdb
  # PDF pages: XML of the page SVGs, polygon union of glyph outlines, fill tessellation;
  # the service stand-in converts uploaded PDFs with mutool
  libpugixml-dev libpolyclipping-dev libglu1-mesa-dev mupdf-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# yjs, the live CRDT peer of the tests, runs on Node.js; a machine may ship its
# own Node.js and npm outside Debian's packages, which Debian's npm conflicts with.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
