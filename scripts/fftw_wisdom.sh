#!/usr/bin/env bash
# Saves FFTW wisdom for the transform sizes the library plans, so that its
# plans run at measured speed (a fifth to a half faster than estimated
# plans) without measuring in every call. Wisdom is specific to the machine.
#
#   scripts/fftw_wisdom.sh [FILE] [extra fftw-wisdom sizes...]
#   export CORVANE_FFTW_WISDOM=FILE    # then every call plans from it
#
# FILE defaults to ~/.cache/corvane/fftw.wisdom. Measuring takes a minute or
# so. The delay stages and the FFT mergers transform in place; extra sizes
# (for instance coo100000 cob400000 for mergeSignalsEx_MN at ratio 4) can
# follow.
set -euo pipefail
command -v fftw-wisdom >/dev/null || {
  echo "fftw-wisdom missing: apt-get install libfftw3-bin" >&2
  exit 1
}
out=${1:-$HOME/.cache/corvane/fftw.wisdom}
shift || true
mkdir -p "$(dirname "$out")"
sizes=()
# Whole transforms below 2^20; from 2^20 up the library splits a transform
# into bundles of 16 transforms of 2^floor(k/2) and 2^ceil(k/2) points.
for order in $(seq 4 19); do
  n=$((1 << order))
  sizes+=("cif$n" "cib$n")
done
for n in 1024 2048 4096; do
  sizes+=("cif$n*16" "cib$n*16")
done
fftw-wisdom -m -n -o "$out.tmp" "${sizes[@]}" "$@"
mv "$out.tmp" "$out"
echo "wisdom for ${#sizes[@]} transforms and $# extra in $out; export CORVANE_FFTW_WISDOM=$out" >&2
