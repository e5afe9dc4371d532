#!/bin/sh
# Generates the benchmark inputs into <out dir>; nothing here is committed.
#   large.jpg           6000x4000 (24 megapixels), about 9 MB, camera-like EXIF:
#                       IFD0, Exif sub-IFD, GPS IFD, IFD1 with a JPEG thumbnail
#   large-progressive.jpg  large.jpg made progressive by jpegtran: Huffman
#                       tables defined again between its scans
#   metadata-heavy.jpg  320x240, a 60 KB MakerNote, every GPS tag, no thumbnail (the
#                       whole Exif block must fit one APP1 segment)
#   makernote-8k.jpg, makernote-32k.jpg
#                       the same with a MakerNote of 8 KB and 32 KB: beside the
#                       60 KB one they show whether metadata costs the same per byte
# Needs: cjpeg and jpegtran (libjpeg-turbo-progs), exiftool (libimage-exiftool-perl).
# usage: make-inputs.sh <out dir> <noise_ppm program>
set -eu

out=$1
noise_ppm=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Amplitude 24 at quality 90 gives about 9.4 MB for 24 megapixels, the size
# of a typical full-frame camera file.
"$noise_ppm" 6000 4000 24 1 | cjpeg -quality 90 -optimize >"$work/large.jpg"
"$noise_ppm" 160 120 24 2 | cjpeg -quality 75 >"$work/thumb.jpg"
"$noise_ppm" 320 240 24 3 | cjpeg -quality 90 >"$work/small.jpg"
head -c 61440 /dev/urandom >"$work/makernote.bin"
head -c 8192 "$work/makernote.bin" >"$work/makernote-8k.bin"
head -c 32768 "$work/makernote.bin" >"$work/makernote-32k.bin"

camera_tags() {
    exiftool -q -q -overwrite_original -JFIF:all= \
        -IFD0:Make=BenchCam -IFD0:Model="BenchCam 24" -IFD0:Orientation#=1 \
        -IFD0:XResolution=300 -IFD0:YResolution=300 -IFD0:ResolutionUnit=inches \
        -IFD0:Software="bench 1.0" -IFD0:ModifyDate="2024:05:01 12:00:00" \
        -IFD0:Artist="Bench" -IFD0:Copyright="Public domain" -IFD0:YCbCrPositioning=co-sited \
        -ExifIFD:ExposureTime=1/250 -ExifIFD:FNumber=5.6 -ExifIFD:ISO=200 \
        -ExifIFD:ExposureProgram=3 -ExifIFD:DateTimeOriginal="2024:05:01 12:00:00" \
        -ExifIFD:CreateDate="2024:05:01 12:00:00" -ExifIFD:ShutterSpeedValue=1/250 \
        -ExifIFD:ApertureValue=5.6 -ExifIFD:ExposureCompensation=0 -ExifIFD:MaxApertureValue=2.8 \
        -ExifIFD:MeteringMode=5 -ExifIFD:Flash=16 -ExifIFD:FocalLength=50 \
        -ExifIFD:ColorSpace=1 -ExifIFD:ExifImageWidth=6000 -ExifIFD:ExifImageHeight=4000 \
        -ExifIFD:FocalPlaneXResolution=4000 -ExifIFD:FocalPlaneYResolution=4000 \
        -ExifIFD:FocalPlaneResolutionUnit=inches -ExifIFD:CustomRendered=0 \
        -ExifIFD:ExposureMode=0 -ExifIFD:WhiteBalance=0 -ExifIFD:SceneCaptureType=0 \
        -ExifIFD:SerialNumber=0123456789 -ExifIFD:LensModel="Bench 50mm f/1.8" \
        -ExifIFD:SubSecTimeOriginal=42 -ExifIFD:UserComment="benchmark input" \
        -GPSVersionID=2.3.0.0 -GPSLatitudeRef=N -GPSLatitude=48.8566 \
        -GPSLongitudeRef=E -GPSLongitude=2.3522 -GPSAltitudeRef=0 -GPSAltitude=35 \
        -GPSTimeStamp=12:00:00 -GPSDateStamp=2024:05:01 -GPSMapDatum=WGS-84 \
        "-ThumbnailImage<=$work/thumb.jpg" "$@"
}

camera_tags "$work/large.jpg"

# The rest of the GPS IFD (GPS tags 0x0008 to 0x001F) and a MakerNote of
# 60 KB under a make that no reader decodes, so it stays one opaque block.
heavy_tags() {
    camera_tags "$@" -IFD1:all= \
    -GPSSatellites=9 -GPSStatus#=A -GPSMeasureMode=3 -GPSDOP=1.2 -GPSSpeedRef#=K \
    -GPSSpeed=4.5 -GPSTrackRef=T -GPSTrack=90 -GPSImgDirectionRef=M -GPSImgDirection=180 \
    -GPSDestLatitudeRef=N -GPSDestLatitude=48.86 -GPSDestLongitudeRef=E \
    -GPSDestLongitude=2.35 -GPSDestBearingRef=T -GPSDestBearing=45 \
    -GPSDestDistanceRef=K -GPSDestDistance=1.5 -GPSProcessingMethod=GPS \
    -GPSAreaInformation="Paris" -GPSDifferential#=0 -GPSHPositioningError=5
}

for size in 8k 32k; do
    cp "$work/small.jpg" "$work/makernote-$size.jpg"
    heavy_tags "$work/makernote-$size.jpg" -ExifIFD:MakerNotes"<=$work/makernote-$size.bin"
done
heavy_tags "$work/small.jpg" -ExifIFD:MakerNotes"<=$work/makernote.bin"

jpegtran -progressive -copy all "$work/large.jpg" >"$work/large-progressive.jpg"

mv "$work/large-progressive.jpg" "$out/large-progressive.jpg"
mv "$work/large.jpg" "$out/large.jpg"
mv "$work/small.jpg" "$out/metadata-heavy.jpg"
mv "$work/makernote-8k.jpg" "$work/makernote-32k.jpg" "$out/"
