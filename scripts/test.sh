#!/usr/bin/env bash
# Everything from a fresh machine to a full test run: packages, npm clients, build, tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
(cd tests/conformance && npm ci --no-audit --no-fund --loglevel=error)
bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)"
