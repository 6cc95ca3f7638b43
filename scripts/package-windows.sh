#!/usr/bin/env bash
# The Windows packages of both programs from the cross build in WINDOWS_DIR:
# a zip (the programs, README and licence) and an installer made with NSIS;
# then the installer is checked under Wine in the build's own prefix: a silent
# install, the installed zererod-convert.exe run, the PATH left alone unless
# asked (/ADDTOPATH), and a silent uninstall that removes what it installed.
#
# Usage: scripts/package-windows.sh WINDOWS_DIR VERSION
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin="$build/bin"
zip_file="$build/zererod-$version-windows-x64.zip"
installer="$build/zererod-$version-setup.exe"

for program in zererod.exe zererod-convert.exe; do
    [[ -f $bin/$program ]] || { echo "package-windows: $bin/$program is missing" >&2; exit 1; }
done

rm -f "$zip_file" "$installer"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cp "$bin/zererod.exe" "$bin/zererod-convert.exe" "$source_dir/README.md" "$staging/"
cp "$source_dir/LICENSE" "$staging/LICENSE.txt"
(cd "$staging" && zip -q -X "$zip_file" zererod.exe zererod-convert.exe README.md LICENSE.txt)
makensis -V2 -DVERSION="$version" -DBIN_DIR="$bin" -DSOURCE_DIR="$source_dir" -DOUT_FILE="$installer" \
    "$source_dir/packaging/windows/zererod.nsi"
echo "package-windows: $zip_file"
echo "package-windows: $installer"

# The check, in the build's Wine prefix (as make test-windows uses it).
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wine() { "$wine" "$@"; }
target='C:\Zererod'
unix_target="$WINEPREFIX/drive_c/Zererod"
fail() { echo "package-windows: $*" >&2; exit 1; }
user_path() { wine reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' || true; }

for asked in "" "/ADDTOPATH"; do
    rm -rf "$unix_target"
    wine "$installer" /S $asked "/D=$target"
    "$server" -w
    [[ -f $unix_target/zererod-convert.exe && -f $unix_target/zererod.exe && -f $unix_target/uninstall.exe ]] ||
        fail "the silent install${asked:+ with $asked} did not install both programs"
    [[ -n $(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Zererod.lnk' -print -quit) ]] ||
        fail "the install made no Start menu entry"
    installed=$(wine "$unix_target/zererod-convert.exe" --version | tr -d '\r')
    [[ $installed == "zererod-convert $version" ]] || fail "the installed zererod-convert says '$installed'"
    if [[ -n $asked ]]; then
        user_path | grep -qi 'C:\\Zererod' || fail "/ADDTOPATH did not put the program on the PATH"
    else
        ! user_path | grep -qi 'C:\\Zererod' || fail "the PATH was changed without being asked"
    fi
    wine "$unix_target/uninstall.exe" /S
    "$server" -w
    [[ ! -e $unix_target ]] || fail "the uninstaller left $(ls -A "$unix_target" | tr '\n' ' ')"
    [[ -z $(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Zererod.lnk' -print -quit) ]] ||
        fail "the uninstaller left the Start menu entry"
    ! user_path | grep -qi 'C:\\Zererod' || fail "the uninstaller left the program on the PATH"
    echo "package-windows: installed silently${asked:+ with $asked}, ran '$installed', uninstalled"
done
