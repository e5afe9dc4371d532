// The page's words for the tool's kinds: the choices it offers, and what a
// dropped report's kinds are in plain words.

// Each choice removes one kind. `drop` kinds are kept by the tool unless
// dropped; `keep` kinds are removed unless kept. Checked: removed.
export const CHOICES = [
  { id: 'gps', drop: 'gps', checked: true, label: 'Location',
    help: 'GPS coordinates, altitude and direction: where the photo was taken.' },
  { id: 'serial', drop: 'serial', checked: true, label: 'Serial numbers',
    help: 'Camera body and lens serial numbers, the image’s unique ID, and the maker notes that carry serials.' },
  { id: 'owner', drop: 'owner', checked: true, label: 'Owner and creator',
    help: 'The camera owner’s and the creator’s names and contact details, and user comments.' },
  { id: 'makernote', drop: 'makernote', checked: false, label: 'Camera maker notes',
    help: 'The camera maker’s private settings block.' },
  { id: 'xmp', keep: 'xmp', checked: true, label: 'XMP metadata',
    help: 'Editing history, ratings, titles, and often a location again.' },
  { id: 'iptc', keep: 'iptc', checked: true, label: 'IPTC captions',
    help: 'Captions, keywords, credits and contacts (Photoshop data).' },
  { id: 'comment', keep: 'comment', checked: true, label: 'Comments',
    help: 'Free-text comments written by cameras and programs.' },
  { id: 'thumbnail', keep: 'thumbnail', checked: true, label: 'Embedded thumbnail',
    help: 'A small copy of the photo, which editors may leave showing the uncropped original.' },
  { id: 'app', keep: 'app', checked: true, label: 'Other program data',
    help: 'Other blocks that programs and cameras add (not colour profiles or extra images, which stay).' },
];

// The tool's options for the choices checked (ids of CHOICES).
export function optionsFor(removed) {
  const keep = CHOICES.filter((c) => c.keep && !removed.has(c.id)).map((c) => c.keep);
  const drop = CHOICES.filter((c) => c.drop && removed.has(c.id)).map((c) => c.drop);
  return { keep, drop };
}

const PLAIN = {
  GPS: 'location (GPS)',
  BodySerialNumber: 'camera serial number',
  CameraSerialNumber: 'camera serial number',
  LensSerialNumber: 'lens serial number',
  CameraOwnerName: 'owner’s name',
  Artist: 'creator’s name',
  UserComment: 'user comment',
  ImageUniqueID: 'image unique ID',
  MakerNote: 'camera maker notes',
  IFD1: 'embedded thumbnail',
  APP0: 'JFIF header',
  APP1: 'XMP metadata',
  APP13: 'IPTC captions (Photoshop data)',
  COM: 'comments',
  bytes: 'stray bytes between blocks',
};

// "location (GPS)", "other program data (APP2)", ...: one dropped kind in words.
export function plainKind(kind) {
  if (kind in PLAIN) return PLAIN[kind];
  if (/^APP\d+$/.test(kind)) return `other program data (${kind})`;
  return kind;
}

export function formatBytes(bytes) {
  if (bytes < 1000) return `${bytes} bytes`;
  if (bytes < 1e6) return `${(bytes / 1e3).toFixed(1)} KB`;
  return `${(bytes / 1e6).toFixed(1)} MB`;
}

// One sentence of what went: "Removed: location (GPS), embedded thumbnail (5.4 KB)."
export function describeDropped(dropped) {
  if (dropped.length === 0) return 'Nothing to remove: this photo carried none of the chosen kinds.';
  const seen = new Map();
  for (const d of dropped) {
    const words = plainKind(d.kind);
    seen.set(words, (seen.get(words) ?? 0) + d.bytes);
  }
  const parts = [...seen].map(([words, bytes]) => `${words} (${formatBytes(bytes)})`);
  return `Removed: ${parts.join(', ')}.`;
}
