#!/usr/bin/env bash
# Installs the Debian packages that building the solver library and running
# its file tests need, skipping those already present: zlib and bzip2 headers
# for compressed model files, OpenBLAS for the HiGHS build's interior-point
# solver (HiPO, scripts/build-highs.sh), glpsol and cbc for the interoperability
# tests (which skip themselves when the programs are missing), the Redis
# client library that distributed batches open at run time, and
# redis-server for their tests.
set -euo pipefail
packages=(zlib1g-dev libbz2-dev libopenblas-dev glpk-utils coinor-cbc libhiredis0.14 redis-server)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "system packages present: ${packages[*]}"
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
