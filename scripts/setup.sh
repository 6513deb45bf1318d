#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libfftw3-dev libgtest-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev python3 python3-numpy python3-pytest python3-matplotlib
          python3-cartopy python-cartopy-data
          python3-sgp4 python3-skyfield
          clang libclang-rt-14-dev
          libssl-dev parallel python3-distributed
          slurm-wlm munge
          python3-setuptools python3-wheel python3-pip python3-venv
          ${CORVANE_EXTRA_PACKAGES:-})
# The integration tests' outside programs (ctest label "integration"), on
# request: GNU Radio alone is several hundred MB.
if [ "${CORVANE_INTEGRATION:-0}" = 1 ]; then
  packages+=(inspectrum xvfb xauth xdotool x11-apps gnuradio)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
