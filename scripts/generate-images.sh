#!/usr/bin/env bash
# Redraws the desktop programs' pictures into desktop/resources/images with our
# own generator (desktop/resources/generate_images.cpp). Run by hand after a
# change to the generator, then commit the PNGs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${PYLO_BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target pylo_generate_images
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/desktop/pylo_generate_images" "$ROOT/desktop/resources/images"
