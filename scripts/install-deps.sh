#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail
# CUPS's tools for the tests of the CUPS driver: cupsfilter (cups), cupsd (cups-daemon), lp,
# lpadmin, lpstat and cupstestppd (cups-client), ppdc for its PPDs (cups-ppdc), ipptool
# (cups-ipp-utils). The build needs the CUPS library for the filter (libcups2-dev; without
# it the driver is left out).
cups=(cups cups-client cups-daemon cups-ppdc cups-ipp-utils)
packages=(cmake ninja-build g++ libgtest-dev libpng-dev libcups2-dev "${cups[@]}" "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
