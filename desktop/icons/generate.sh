#!/usr/bin/env bash
# Draws the application icon and writes every size the build and the
# installers use into this folder:
#   16x16.png … 256x256.png   embedded in the GTK backend (default window icon)
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png,
#   icons/icon.ico, icons/icon.icns   the installer icon list
# The artwork is drawn once at 1024 px (a rounded indigo square with a white
# "U" stroke, no font needed) and scaled down, so every size is the same
# picture. The outputs are committed; run this again only to change the art.
# Needs ImageMagick (convert) and python3.
set -euo pipefail
cd "$(dirname "$0")"

# The real ImageMagick, not a wrapper that may stand first on PATH.
if command -v magick >/dev/null 2>&1; then
  im=(magick)
elif [ -x /usr/bin/convert ]; then
  im=(/usr/bin/convert)
else
  im=(convert)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# PNGs without time stamps or other text chunks, so that a run gives the same bytes.
png_opts=(-strip -define png:exclude-chunks=date,time,tIME,text,zTXt,iTXt -define png:color-type=6 -define png:bit-depth=8)

# The "U": down the left side, a half circle through the bottom, up the right side.
u_points=$(python3 -c '
import math
pts = [(340, 300)] + [(512 - 172 * math.cos(math.pi * i / 48), 560 + 172 * math.sin(math.pi * i / 48)) for i in range(49)] + [(684, 300)]
print(" ".join(f"{x:.1f},{y:.1f}" for x, y in pts))')

"${im[@]}" -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#6366f1-#4338ca' \) \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 64,64 959,959 208,208' \) \
  -delete 0 -alpha off -compose CopyOpacity -composite \
  -fill none -stroke white -strokewidth 120 -draw "stroke-linecap round stroke-linejoin round polyline $u_points" \
  "${png_opts[@]}" "$work/master.png"

for size in 16 24 32 48 64 128 256; do
  "${im[@]}" "$work/master.png" -filter Lanczos -resize ${size}x${size} "${png_opts[@]}" "$work/$size.png"
done

for size in 16 24 32 48 64 256; do
  cp "$work/$size.png" "${size}x${size}.png"
done
# 128 px is embedded too: the backend's icon list goes 16 … 256 in the usual steps.
cp "$work/128.png" 128x128.png

mkdir -p icons
cp "$work/32.png" icons/32x32.png
cp "$work/128.png" icons/128x128.png
cp "$work/256.png" icons/128x128@2x.png
"${im[@]}" "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" icons/icon.ico

# The container: "icns", the total length (big-endian u32), then chunks of a
# four-letter type, the chunk length (header included) and a PNG: "ic07" is
# the 128 px image, "ic08" the 256 px one. Written here rather than by
# png2icns, which stores the 128 px image in the older RLE form.
python3 - "$work/128.png" "$work/256.png" icons/icon.icns <<'PY'
import struct, sys
chunks = b""
for kind, path in ((b"ic07", sys.argv[1]), (b"ic08", sys.argv[2])):
    data = open(path, "rb").read()
    chunks += kind + struct.pack(">I", 8 + len(data)) + data
open(sys.argv[3], "wb").write(b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks)
PY
echo "icons written to $(pwd)"
