#!/usr/bin/env bash
# Set up, build, and run the main job on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build
mkdir -p out
if [ -x build/cli/corvane ]; then
  build/cli/corvane "$@"
else
  /usr/bin/python3 - <<'PY'
import ctypes, os
lib = ctypes.CDLL(os.path.abspath("build/libcorvane.so"))
lib.genNoizes(b"out/noise.iq", ctypes.c_int64(10_000_000), ctypes.c_int32(1000), ctypes.c_int32(1000))
print("wrote out/noise.iq:", os.path.getsize("out/noise.iq"), "bytes (1 s of noise at 10 Msps, sigma 1000)")
PY
fi
