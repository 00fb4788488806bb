#!/usr/bin/env bash
# Installs what is missing, builds orvex and runs it on the bundled example data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
./build/app/orvex --version
