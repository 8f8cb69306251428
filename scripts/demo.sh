#!/usr/bin/env bash
# Builds Chimewell and runs a local session on a copy of the example BBS in
# examples/bbs (node 1), so the example files stay as they are.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
chimewell_install_deps build

dir="$top/build/demo"
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHIMEWELL_TESTS=OFF -DCHIMEWELL_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target chimewell chimewell-hostfiles

bbs=$(mktemp -d /tmp/chimewell-demo-XXXXXX)
trap 'rm -rf "$bbs"' EXIT
cp "$top"/examples/bbs/CONFIG.1 "$top"/examples/bbs/SXDOOR.1 "$bbs"/
# The example's CONFIG.1 keeps SXDOOR.1 and the capture file in "." (the BBS
# folder the door runs in).
cd "$bbs"
set +e
SYSTEM="$bbs" CHIMEWELL_SPEAKER="${CHIMEWELL_SPEAKER:-bell}" "$dir/chimewell" 1
code=$?
set -e
echo
echo "chimewell ended with exit code $code; SXDOOR.1 as the BBS gets it back:"
"$dir/chimewell-hostfiles" --show --node 1 "$bbs"
