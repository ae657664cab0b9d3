#!/usr/bin/env bash
# Sourced by ./run and ./test: installs what is missing, then builds into build/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${PYLO_BUILD_DIR:-$ROOT/build}"

pylo_install_packages() {
  local missing=()
  local pkg
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < "$ROOT/scripts/packages.txt"
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

pylo_build() {
  local jobs
  jobs="$(nproc)"
  mkdir -p "$BUILD_DIR"
  # Configure every time: folders of new subsystems are picked up by the
  # configure step, and a configured tree reconfigures in a second.
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja ${PYLO_CMAKE_ARGS:-} > "$BUILD_DIR/configure.log" \
    || { cat "$BUILD_DIR/configure.log"; return 1; }
  cmake --build "$BUILD_DIR" -j "$jobs"
}
