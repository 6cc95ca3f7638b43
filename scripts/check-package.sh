#!/usr/bin/env bash
# Checks a built Debian package: the files it holds, its fields, that the
# installed converter runs from a scratch root, and lintian (errors fail;
# warnings are shown).
# Usage: scripts/check-package.sh PACKAGE.deb
set -euo pipefail
package=$1
fail() { echo "check-package: $*" >&2; exit 1; }

contents=$(dpkg --contents "$package")
for file in usr/bin/zererod usr/bin/zererod-convert usr/share/applications/zererod.desktop \
            usr/share/icons/hicolor/48x48/apps/zererod.png usr/share/icons/hicolor/scalable/apps/zererod.svg \
            usr/share/man/man1/zererod-convert.1.gz usr/share/man/man1/zererod.1.gz \
            usr/share/doc/zererod/copyright \
            usr/share/doc/zererod/changelog.gz; do
  grep -q " \./$file\$" <<<"$contents" || fail "$package lacks /$file"
done
depends=$(dpkg-deb --field "$package" Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends names no C library: $depends"
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends names no Qt Widgets: $depends"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$package" "$root"
version=$(dpkg-deb --field "$package" Version)
said=$("$root/usr/bin/zererod-convert" --version)
[[ $said == "zererod-convert $version" ]] || fail "installed zererod-convert --version says '$said', not version $version"
# The installed converter converts, too: ก (U+0E01) is 0xA1, and lines end in CR LF.
converted=$(printf '\xe0\xb8\x81\n' | "$root/usr/bin/zererod-convert" | od -An -tx1 | tr -d ' \n')
[[ $converted == a10d0a ]] || fail "installed zererod-convert turned U+0E01 LF into $converted"
zcat "$root/usr/share/man/man1/zererod-convert.1.gz" | grep -q '^\.TH ZEREROD-CONVERT 1' || fail "manual page unreadable"
echo "check-package: $package holds both programs, desktop entry, icons, manual pages, copyright, changelog; installed zererod-convert $version runs"

lintian --fail-on error --display-level '>=warning' "$package" || fail "lintian found errors"
echo "check-package: lintian: no errors"
