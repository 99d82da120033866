#!/usr/bin/env bash
# Installs everything a fresh Debian 12/13 machine needs to build and test kvsdk.
# Idempotent: each step is skipped when what it makes is already there.
set -euo pipefail

NCNN_VERSION="1.0.20250503"
# The sdist stamps its metadata version with the build date, so pip cannot match it by
# version; tools/fetch_sdist.py finds it by file name through pip's configured indexes, and
# its digest is checked here.
NCNN_SDIST_SHA256="f5823ce44071e210419a339b5a4dbf39058fd568905a65e9c56319917f2af7b3"
CACHE_ROOT="${KVSDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kvsdk}"
NCNN_PREFIX="$CACHE_ROOT/ncnn-$NCNN_VERSION"

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-calib3d-dev
  libsqlite3-dev libpqxx-dev libpq-dev libssl-dev libarchive-dev uuid-dev
  libspdlog-dev nlohmann-json3-dev libgtest-dev
  postgresql
  g++-aarch64-linux-gnu  # the test that the sources compile for aarch64
)
# mypy: the test of the type stub; opencv-python-headless: the README program that reads a
# photo with OpenCV.
PY_PACKAGES=(pybind11 numpy pytest scikit-build-core mypy opencv-python-headless)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for pkg in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! python3 -c "import pybind11, numpy, pytest, scikit_build_core, mypy, cv2" 2>/dev/null; then
  echo "setup: installing Python packages: ${PY_PACKAGES[*]}"
  # A distribution's own interpreter refuses plain pip installs (externally managed).
  python3 -m pip install -q "${PY_PACKAGES[@]}" 2>/dev/null ||
    python3 -m pip install -q --break-system-packages "${PY_PACKAGES[@]}"
fi

if [ ! -f "$NCNN_PREFIX/lib/cmake/ncnn/ncnnConfig.cmake" ]; then
  echo "setup: building ncnn $NCNN_VERSION into $NCNN_PREFIX"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  sdist="$(python3 "$(dirname "$0")/fetch_sdist.py" ncnn "$NCNN_VERSION" "$work")"
  echo "$NCNN_SDIST_SHA256  $sdist" | sha256sum --check --quiet -
  tar -xzf "$sdist" -C "$work"
  # The source distribution lacks the benchmark, tools, examples and tests folders.
  cmake -S "$work/ncnn-$NCNN_VERSION" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$NCNN_PREFIX" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DNCNN_VULKAN=OFF -DNCNN_OPENMP=ON -DNCNN_SHARED_LIB=OFF \
    -DNCNN_BUILD_BENCHMARK=OFF -DNCNN_BUILD_TOOLS=OFF -DNCNN_BUILD_EXAMPLES=OFF \
    -DNCNN_BUILD_TESTS=OFF -DNCNN_PYTHON=OFF > "$work/configure.log"
  cmake --build "$work/build" --parallel "$(nproc)" > "$work/build.log" || { tail -50 "$work/build.log"; exit 1; }
  cmake --install "$work/build" > /dev/null
fi
echo "setup: ready (ncnn in $NCNN_PREFIX)"
