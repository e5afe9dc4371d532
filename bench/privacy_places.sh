#!/usr/bin/env bash
# The place x kind table of the README: one file with a value of each kind
# planted in each place (cjpeg and exiftool write the images and the tags, a
# hand-built MPF APP2 joins a second image, an extended XMP packet is added
# by hand), run through jpegnorm and through the tools people use for the
# job (exiftool -all=, exiftool -gps:all=, jpegoptim --strip-all), each output
# judged by a raw search for the planted bytes and by djpeg for the pixels.
# Usage: bench/privacy_places.sh [JPEGNORM] (default: build/jpegnorm); the
# colour profile is taken from a file of JPEGNORM_CORPUS_DIR (default:
# ../shared/corpus), and left out without one.
set -euo pipefail
jpegnorm=$(realpath "${1:-build/jpegnorm}")
corpus=$(realpath -m "${JPEGNORM_CORPUS_DIR:-../shared/corpus}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import sys
def ppm(name, seed):
    w, h = 32, 16
    data = bytes((x * (7 + seed) + y * 3 + c * 50) % 256 for y in range(h) for x in range(w) for c in range(3))
    open(name, "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
ppm("a.ppm", 0); ppm("b.ppm", 5)
PY
cjpeg -outfile a.jpg a.ppm
cjpeg -outfile b.jpg b.ppm
# A colour profile to show that it stays: the first one a corpus file holds,
# or none.
icc=()
for f in "$corpus"/*.jpg "$corpus"/*/*.jpg; do
  [ -f "$f" ] || continue
  if exiftool -b -ICC_Profile "$f" > profile.icc 2>/dev/null && [ -s profile.icc ]; then
    icc=("-ICC_Profile<=profile.icc"); break
  fi
done
exiftool -q -o primary.jpg "${icc[@]}" -GPSAreaInformation=PlantGpsExif -GPSLatitude=48.85 -GPSLatitudeRef=N \
  -SerialNumber=PlantSerialExif -UserComment=PlantOwnerExif -Artist=PlantCreatorExif \
  -Copyright=PlantRightsExif -Orientation#=6 -XMP-photoshop:City=PlantGpsXmp \
  -XMP-exif:GPSAltitude=12 -XMP-aux:SerialNumber=PlantSerialXmp -XMP-dc:Creator=PlantCreatorXmp \
  -IPTC:City=PlantGpsIptc -IPTC:Contact=PlantOwnerIptc -IPTC:By-line=PlantCreatorIptc \
  -Comment=PlantOwnerCom a.jpg
exiftool -q -o second.jpg -GPSAreaInformation=PlantGpsMpfExif -SerialNumber=PlantSerialMpfExif \
  -UserComment=PlantOwnerMpfExif -XMP-photoshop:City=PlantGpsMpfXmp \
  -XMP-aux:SerialNumber=PlantSerialMpfXmp b.jpg

python3 - <<'PY'
import hashlib, struct
p = open("primary.jpg", "rb").read(); s = open("second.jpg", "rb").read()
ext = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       b'<rdf:Description rdf:about="" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/" '
       b'photoshop:Country="PlantGpsExt"/></rdf:RDF></x:xmpmeta>')
guid = hashlib.md5(ext).hexdigest().upper().encode()
main = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
        b'<rdf:Description rdf:about="" xmlns:xmpNote="http://ns.adobe.com/xmp/note/" '
        b'xmpNote:HasExtendedXMP="' + guid + b'"/></rdf:RDF></x:xmpmeta>')
def seg(code, body): return b"\xff" + bytes([code]) + struct.pack(">H", len(body) + 2) + body
xmp = seg(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + main)
ext = seg(0xE1, b"http://ns.adobe.com/xmp/extension/\0" + guid + struct.pack(">II", len(ext), 0) + ext)
p = p[:2] + xmp + ext + p[2:]
at = 2
while True:
    length = struct.unpack(">H", p[at + 2:at + 4])[0]; code = p[at + 1]; at += 2 + length
    if code == 0xE1 and p[at - length + 2:at - length + 8] == b"Exif\0\0": break
def mpf(psize, ssize, soff):
    ifd = struct.pack(">H", 3) + struct.pack(">HHI4s", 0xB000, 7, 4, b"0100")
    ifd += struct.pack(">HHII", 0xB001, 4, 1, 2) + struct.pack(">HHII", 0xB002, 7, 32, 50) + b"\0" * 4
    body = b"MPF\0MM\0\x2a" + struct.pack(">I", 8) + ifd
    body += struct.pack(">IIIHH", 0x20030000, psize, 0, 0, 0) + struct.pack(">IIIHH", 0, ssize, soff, 0, 0)
    return seg(0xE2, body)
size = len(p) + len(mpf(0, 0, 0))
open("planted.jpg", "wb").write(p[:at] + mpf(size, len(s), size - (at + 8)) + p[at:] + s)
PY

run() {  # name, then the command that makes out-<name>.jpg from planted.jpg
  local name=$1; shift
  cp planted.jpg "in-$name.jpg"
  "$@" > /dev/null 2>&1 || true
}
run jn-gps "$jpegnorm" --keep xmp,iptc,comment --drop gps planted.jpg out-jn-gps.jpg
run jn-private "$jpegnorm" --keep xmp,iptc,comment --drop private planted.jpg out-jn-private.jpg
run jn-all "$jpegnorm" --keep xmp,iptc,comment --drop all planted.jpg out-jn-all.jpg
run et-all exiftool -q -all= -o out-et-all.jpg planted.jpg
run et-gps exiftool -q -gps:all= -o out-et-gps.jpg planted.jpg
cp planted.jpg out-jo.jpg; run jo jpegoptim -q --strip-all out-jo.jpg
tools=(jn-gps jn-private jn-all et-all et-gps jo)
echo "| Place: planted value | jpegnorm --drop gps | --drop private | --drop all | exiftool -all= | exiftool -gps:all= | jpegoptim --strip-all |"
echo "|---|---|---|---|---|---|---|"
for v in PlantGpsExif PlantSerialExif PlantOwnerExif PlantCreatorExif PlantRightsExif PlantGpsXmp \
         PlantSerialXmp PlantCreatorXmp PlantGpsExt PlantGpsIptc PlantOwnerIptc PlantCreatorIptc \
         PlantOwnerCom PlantGpsMpfExif PlantSerialMpfExif PlantOwnerMpfExif PlantGpsMpfXmp \
         PlantSerialMpfXmp; do
  row="| $v |"
  for t in "${tools[@]}"; do
    if grep -qa "$v" "out-$t.jpg"; then row+=" survives |"; else row+=" removed |"; fi
  done
  echo "$row"
done
pixels() { djpeg "$1" 2>/dev/null | md5sum | cut -c1-32; }
second() { exiftool -b -MPImage2 "$1" 2>/dev/null > mp2.jpg; if [ -s mp2.jpg ]; then pixels mp2.jpg; else echo none; fi; }
ref1=$(pixels planted.jpg); ref2=$(second planted.jpg)
for check in "primary pixels same" "second image kept, pixels same" "ICC profile kept" "Orientation kept"; do
  row="| $check |"
  for t in "${tools[@]}"; do
    case $check in
      primary*) [ "$(pixels "out-$t.jpg")" = "$ref1" ] && row+=" yes |" || row+=" no |" ;;
      second*) [ "$(second "out-$t.jpg")" = "$ref2" ] && row+=" yes |" || row+=" no |" ;;
      ICC*) [ -n "$(exiftool -ICC_Profile:ProfileDescription "out-$t.jpg")" ] && row+=" yes |" || row+=" no |" ;;
      Orient*) [ -n "$(exiftool -Orientation "out-$t.jpg")" ] && row+=" yes |" || row+=" no |" ;;
    esac
  done
  echo "$row"
done
