#!/usr/bin/env bash
# Installs a few small LV2 instrument packages from Debian, so that the start-up benchmark scans a
# catalogue like a musician's machine has. For the measurement only: the project does not need
# them. Uses apt-get as root, else through sudo.
set -euo pipefail
PACKAGES=(so-synth-lv2 mda-lv2 synthv1-lv2 padthv1-lv2 samplv1-lv2 drumkv1-lv2)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
