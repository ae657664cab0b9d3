#!/usr/bin/env bash
# Redraws the desktop programs' pictures into app/resources/images with our
# own generator (app/resources/generate_images.cpp). Run by hand after a
# change to the generator, then commit the PNGs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${PYLO_BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target pylo_generate_images
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/app/pylo_generate_images" "$ROOT/app/resources/images"
