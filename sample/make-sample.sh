#!/usr/bin/env bash
# Makes sample/sample.jpg, the small camera-like JPEG the README runs the tool
# on. Needs cjpeg (libjpeg-turbo-progs), exiftool (libimage-exiftool-perl)
# and python3. The result is committed; run this only to make it again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 96x64 colour gradient with a few stripes, as binary PPM.
python3 - "$work/image.ppm" "$work/thumb.ppm" <<'PY'
import sys
def ppm(path, w, h):
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            r = (x * 255) // (w - 1)
            g = (y * 255) // (h - 1)
            b = 255 if (x // 8 + y // 8) % 2 else 64
            rows += bytes((r, g, b))
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + rows)
ppm(sys.argv[1], 96, 64)
ppm(sys.argv[2], 24, 16)
PY

# Baseline JPEG: two DQT, SOF0, four DHT, SOS (cjpeg writes one table per segment).
cjpeg -quality 85 -baseline "$work/image.ppm" > "$work/image.jpg"
cjpeg -quality 70 -baseline "$work/thumb.ppm" > "$work/thumb.jpg"

# EXIF as a camera lays it out: IFD0, Exif sub-IFD (with an Interoperability
# IFD), GPS IFD, IFD1 with a JPEG thumbnail. The Exif pixel dimensions claim
# the camera's full size, as resized camera files do. The JFIF APP0 goes, so
# that APP1 follows SOI.
exiftool -q -overwrite_original -n \
  -JFIF:all= \
  -IFD0:Make=jpegnorm -IFD0:Model="Sample Camera" -IFD0:Orientation=1 \
  -IFD0:XResolution=72 -IFD0:YResolution=72 -IFD0:ResolutionUnit=2 \
  -IFD0:Software="make-sample.sh" -IFD0:ModifyDate="2026:12:20 12:00:00" \
  -ExifIFD:ExposureTime=0.004 -ExifIFD:FNumber=2.8 -ExifIFD:ISO=100 \
  -ExifIFD:DateTimeOriginal="2026:12:20 12:00:00" -ExifIFD:ExifVersion=0232 \
  -ExifIFD:ColorSpace=1 -ExifIFD:ExifImageWidth=4000 -ExifIFD:ExifImageHeight=3000 \
  -InteropIFD:InteropIndex=R98 \
  -GPS:GPSVersionID="2 3 0 0" -GPS:GPSLatitudeRef=N -GPS:GPSLatitude=46.5197 \
  -GPS:GPSLongitudeRef=E -GPS:GPSLongitude=6.6323 -GPS:GPSAltitudeRef=0 -GPS:GPSAltitude=372 \
  -IFD1:Compression=6 -IFD1:XResolution=72 -IFD1:YResolution=72 -IFD1:ResolutionUnit=2 \
  "-ThumbnailImage<=$work/thumb.jpg" \
  "$work/image.jpg"

cp "$work/image.jpg" "$here/sample.jpg"
