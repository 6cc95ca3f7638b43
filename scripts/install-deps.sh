#!/usr/bin/env bash
# Installs the Debian packages a make target needs, if any are missing.
# Usage: scripts/install-deps.sh GROUP...   (groups: build, ui, browser, screenshot, bench, fuzz, windows, windows-package, arm64, package)
set -euo pipefail

declare -A groups=(
  [build]="cmake make g++ pkg-config libgtest-dev libgmock-dev python3 tmux libfuse3-dev fuse3"
  [ui]="qt6-base-dev libxcb1-dev libgl-dev fonts-liberation desktop-file-utils"
  [browser]="chromium firefox-esr fonts-thai-tlwg"
  [screenshot]="xvfb xauth xdotool imagemagick"
  [bench]="libbenchmark-dev hyperfine icu-devtools dos2unix python3 time"
  [fuzz]="clang libclang-rt-14-dev"
  [windows]="cmake make g++-mingw-w64-x86-64-posix wine64 googletest"
  [windows-package]="nsis zip"
  [arm64]="cmake make g++-aarch64-linux-gnu qemu-user googletest"
  [package]="dpkg-dev file binutils lintian"
)

wanted=()
for group in "$@"; do
  [[ -n "${groups[$group]:-}" ]] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for package in ${groups[$group]}; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || wanted+=("$package")
  done
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${wanted[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root, or install: ${wanted[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${wanted[@]}"
