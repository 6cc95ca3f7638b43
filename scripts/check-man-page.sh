#!/usr/bin/env bash
# Fails when an option that `zererod-convert --help` shows is missing from
# its manual page, so that the page keeps up as options are added.
# Usage: scripts/check-man-page.sh PATH/TO/zererod-convert docs/zererod-convert.1
set -euo pipefail
program=$1
page=$2

help=$("$program" --help)
# Long options anywhere in the help; short ones where the option list names them.
options=$( { grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" || true
             grep -oE -- '^ +-[a-zA-Z],' <<<"$help" | tr -d ' ,' || true; } | sort -u)
[[ -n $options ]] || { echo "check-man-page: no options found in $program --help" >&2; exit 1; }

# Man format writes a hyphen-minus as \-.
text=$(sed 's/\\-/-/g' "$page")
missing=()
for option in $options; do
  grep -qE -- "(^|[^a-zA-Z0-9-])${option}([^a-zA-Z0-9-]|\$)" <<<"$text" || missing+=("$option")
done
if ((${#missing[@]} > 0)); then
  echo "check-man-page: $page does not describe: ${missing[*]}" >&2
  exit 1
fi
echo "check-man-page: $page describes every option of --help:" $options
