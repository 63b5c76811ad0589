#!/usr/bin/env bash
# package_test.sh BUILD_DIR: builds the .deb of BUILD_DIR with CPack, unpacks it into a scratch
# root and checks it as a user meets it.
set -euo pipefail
build=$1
scratch=$(mktemp -d /tmp/clipsalve-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" >/dev/null 2>&1 || fail "$what"; }

# The package, made into the scratch folder so the build's own stays untouched.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$scratch"/out/clipsalve_*.deb)
echo "package: $(basename "$deb")"

# What it declares.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
for needed in ffmpeg libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
  [[ ",$depends," == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $recommends == *fonts-noto-cjk* && $recommends == *fonts-wqy-microhei* ]] ||
  fail "Recommends lacks a CJK font: $recommends"
[[ $(dpkg-deb -f "$deb" Package) == clipsalve ]] || fail "package name"

# Installable here: apt resolves every dependency (a simulation changes nothing).
if command -v apt-get >/dev/null; then
  apt-get install -s -qq "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt cannot install it"; }
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
while read -r path kind; do
  case $kind in
    file) [[ -f "$root/$path" && ! -L "$root/$path" ]] || fail "missing file /$path" ;;
    exec) [[ -x "$root/$path" && ! -L "$root/$path" ]] || fail "missing program /$path" ;;
    link) [[ -L "$root/$path" && -e "$root/$path" ]] || fail "missing or dangling link /$path" ;;
  esac
done <<'LIST'
usr/bin/clipsalve link
usr/bin/clipsalve-cli link
usr/lib/clipsalve/bin/clipsalve exec
usr/lib/clipsalve/bin/clipsalve-cli exec
usr/lib/clipsalve/Contents/Helpers/untrunc exec
usr/lib/clipsalve/Contents/Helpers/ffmpeg link
usr/lib/clipsalve/Contents/Helpers/ffprobe link
usr/lib/clipsalve/Contents/Info.json file
usr/lib/clipsalve/Contents/Resources/Profiles/catalog.json file
usr/lib/clipsalve/Contents/Resources/ThirdPartyNotices.txt file
usr/lib/clipsalve/Contents/Resources/fr.lproj/UI.json file
usr/lib/clipsalve/Contents/Resources/zh-Hant.lproj/Engine.json file
usr/share/applications/clipsalve.desktop file
usr/share/icons/hicolor/scalable/apps/clipsalve.svg file
usr/share/mime/packages/clipsalve.xml file
usr/share/man/man1/clipsalve.1.gz file
usr/share/man/man1/clipsalve-cli.1.gz file
LIST
[[ $(readlink "$root/usr/bin/clipsalve") == ../lib/clipsalve/bin/clipsalve ]] || fail "relative link"
check "man page clipsalve(1)" bash -c "zcat '$root/usr/share/man/man1/clipsalve.1.gz' | grep -q '^.SH SYNOPSIS'"
check "man page clipsalve-cli(1)" bash -c "zcat '$root/usr/share/man/man1/clipsalve-cli.1.gz' | grep -q '^.SH EXIT STATUS'"

# The desktop entry: valid, naming the installed program and the icon by name, in every
# language of the window.
desktop=$root/usr/share/applications/clipsalve.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
grep -qx 'Exec=/usr/bin/clipsalve %f' "$desktop" || fail "Exec: $(grep ^Exec "$desktop")"
grep -qx 'Icon=clipsalve' "$desktop" || fail "Icon: $(grep ^Icon "$desktop")"
for key in Name GenericName Comment Keywords; do
  for locale in en fr de es it pt ru ja ko zh_CN zh_TW; do
    grep -q "^$key\[$locale\]=." "$desktop" || fail "$key[$locale] missing"
  done
done
for type in video/mp4 video/quicktime video/x-m4v video/x-h264 video/x-h265; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "MimeType lacks $type"
done

# The desktop's own tools, in a scratch data folder: the stream types exist and open with
# Clipsalve.
data=$scratch/data
mkdir -p "$data/mime/packages" "$data/applications"
cp "$root/usr/share/mime/packages/clipsalve.xml" "$data/mime/packages/"
cp "$desktop" "$data/applications/"
update-mime-database "$data/mime"
update-desktop-database "$data/applications"
while read -r name type; do
  printf 'not empty\n' >"$scratch/$name"
  answer=$(XDG_DATA_HOME=$data xdg-mime query filetype "$scratch/$name")
  [[ $answer == "$type" ]] || fail "xdg-mime says $name is $answer, not $type"
done <<'TYPES'
flight.h264 video/x-h264
flight.264 video/x-h264
flight.avc video/x-h264
flight.h265 video/x-h265
flight.265 video/x-h265
flight.hevc video/x-h265
TYPES
answer=$(XDG_DATA_HOME=$data XDG_DATA_DIRS=$data xdg-mime query default video/x-h265)
[[ $answer == clipsalve.desktop ]] || fail "no program offered for H.265 streams: '$answer'"

# The installed programs, without a display.
(
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  out=$("$root/usr/bin/clipsalve" --version) || fail "clipsalve --version exit status"
  [[ $out == "clipsalve $CLIPSALVE_VERSION ("*")" ]] || fail "clipsalve --version: $out"
  out=$("$root/usr/bin/clipsalve" --help --lang en) || fail "clipsalve --help exit status"
  [[ $out == *--input* && $out == *--version* ]] || fail "clipsalve --help: $out"
  out=$("$root/usr/bin/clipsalve-cli" --version) || fail "clipsalve-cli --version exit status"
  [[ $out == "clipsalve-cli $CLIPSALVE_VERSION ("*")" ]] || fail "clipsalve-cli --version: $out"
)

# The demo recording of `make run`, cut short, repaired by the installed clipsalve-cli.
demo=$scratch/demo
mkdir -p "$demo/repaired"
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=30000/1001" \
  -frames:v 300 -pix_fmt yuv420p -c:v libx264 -preset veryfast \
  -x264-params "keyint=30:min-keyint=30:scenecut=0:bframes=0:repeat-headers=1" \
  -tag:v avc3 -f mp4 "$demo/whole.mp4"
size=$(stat -c %s "$demo/whole.mp4")
head -c $((size * 4 / 5)) "$demo/whole.mp4" >"$demo/DJI_0001.MP4"
if "$root/usr/bin/clipsalve-cli" repair "$demo/DJI_0001.MP4" --output-dir "$demo/repaired" \
     --quiet --lang en >"$scratch/repair.log" 2>&1; then
  repaired=$demo/repaired/DJI_0001_REPARE.MP4
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
           -of csv=p=0 "$repaired" 2>/dev/null || echo 0)
  [[ $frames -gt 200 ]] || fail "the repaired demo has $frames frames"
  [[ -f $demo/repaired/DJI_0001_REPARE_rapport.txt ]] || fail "no report beside the repaired demo"
  echo "repaired demo: $frames frames"
else
  cat "$scratch/repair.log" >&2
  fail "the installed clipsalve-cli did not repair the demo recording"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the package installs and works"
