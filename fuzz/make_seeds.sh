#!/usr/bin/env bash
# Collects the fuzzer's seed documents into SEED_DIR (default
# build-fuzz/seeds), in two folders:
#
#   SEED_DIR/own   the project's own documents: samples/*.psd, the small
#                  documents fuzz/make_seeds.py writes, and the sample's
#                  raw, zip, zip-with-prediction and mixed variants
#                  (scripts/make_sample.py; left out without ImageMagick)
#   SEED_DIR/real  the real documents of BELVIX_REAL_FIXTURES (default
#                  ../shared/fixtures/real beside the repository), when
#                  that folder is there
#
# Only what is grown from SEED_DIR/own may be committed to fuzz/corpus/;
# nothing found from SEED_DIR/real goes into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
seed_dir=${1:-${SEED_DIR:-build-fuzz/seeds}}
real=${BELVIX_REAL_FIXTURES:-$PWD/../shared/fixtures/real}

rm -rf "$seed_dir"
mkdir -p "$seed_dir/own" "$seed_dir/real"
cp samples/*.psd "$seed_dir/own/"
python3 fuzz/make_seeds.py "$seed_dir/own" >/dev/null
if [ -x /usr/bin/convert ]; then
  python3 - "$seed_dir/own" <<'EOF'
import os, sys
sys.path.insert(0, "scripts")
import make_sample
for kind in ("raw", "zip", "zip-prediction", "mixed"):
    make_sample.write_variant(kind, os.path.join(sys.argv[1], "sample-%s.psd" % kind))
EOF
fi

if [ -d "$real" ]; then
  find "$real" -maxdepth 1 -type f \( -iname '*.psd' -o -iname '*.pdd' -o -iname '*.psb' \) \
    -exec cp {} "$seed_dir/real/" \;
fi
echo "seeds: $(ls "$seed_dir/own" | wc -l) own documents in $seed_dir/own," \
     "$(ls "$seed_dir/real" | wc -l) real ones in $seed_dir/real"
