// Types of the jpegnorm package.

/** The kinds `keep` takes: normalising drops them unless kept. */
export declare const KEEP_KINDS: readonly ['xmp', 'iptc', 'comment', 'thumbnail', 'app', 'rights'];
/**
 * The kinds `drop` takes: normalising keeps them unless dropped ("private" is gps, serial and
 * owner, the creator's name too unless "rights" is kept; "all" keeps only what showing the
 * picture needs).
 */
export declare const DROP_KINDS: readonly ['gps', 'makernote', 'serial', 'owner', 'private', 'all'];

export type KeepKind = (typeof KEEP_KINDS)[number];
export type DropKind = (typeof DROP_KINDS)[number];

/** The statuses of a call: the command's exit statuses. */
export declare const Status: Readonly<{
  Ok: 0;
  Unreadable: 1;
  Rejected: 2;
  NotWritten: 3;
  PictureChanged: 5;
  NotVerifiable: 6;
}>;
export type StatusCode = (typeof Status)[keyof typeof Status];

export interface Options {
  /** Kinds kept that normalising drops: an array, or a comma list as `--keep` takes it. */
  keep?: readonly KeepKind[] | string;
  /** Kinds dropped that normalising keeps: an array, or a comma list as `--drop` takes it. */
  drop?: readonly DropKind[] | string;
  /**
   * Hand the output back only when its pictures are proved the input's: true or 'structure'
   * proves it from the marker streams (each scan's coded data the same bytes, decoded with
   * the same tables and headers: for every decoder), as `--verify` does; 'pixels' decodes
   * both, which this build cannot (it rejects with Status.NotVerifiable).
   */
  verify?: boolean | 'structure' | 'pixels';
}

/** One line the command would print, with its final newline. */
export interface Message {
  kind: 'info' | 'error' | 'warning';
  text: string;
}

/** What normalising left out: one kind, how many of it, and the bytes they took in the input. */
export interface Dropped {
  /** A marker's name ("APP13", "COM"), "bytes", "IFD1", "GPS", "MakerNote", or an Exif tag name. */
  kind: string;
  /** What people call it: "IPTC", "XMP", "thumbnail", "GPS", "serial number", ... */
  name: string;
  count: number;
  bytes: number;
  /** For a part of a block that stays: the image (0 the primary) ... */
  image?: number;
  /** ... and the block ("Exif", "XMP", "extended XMP", "IPTC"). */
  block?: string;
}

export type Proof = 'structure' | 'pixels';

export interface Verification {
  verdict: 'not-asked' | 'verified' | 'changed' | 'not-verifiable';
  /** The proof made, unless not asked. */
  proof: Proof;
  /** Images compared, when verified. */
  images: number;
}

export interface NormalizeResult {
  /** The normalised JPEG. */
  bytes: Uint8Array;
  dropped: Dropped[];
  /** Of the thumbnail that was dropped, if any. */
  thumbnailBytes: number;
  messages: Message[];
  status: StatusCode;
  verification: Verification;
}

export interface CheckResult {
  /** Normalising would leave the bytes as they are. */
  normalized: boolean;
  messages: Message[];
  status: StatusCode;
}

/** A call the tool refused: its message and exit status. */
export declare class JpegnormError extends Error {
  readonly status: StatusCode;
  readonly messages: Message[];
}

/** The bytes of a whole JPEG file: any view of them, or their buffer. */
export type Input = ArrayBufferView | ArrayBufferLike;

/** Normalises the bytes of a whole JPEG file; rejects with a JpegnormError when refused. */
export declare function normalize(bytes: Input, options?: Options): Promise<NormalizeResult>;

/** Whether the bytes are in normalised form already. */
export declare function check(bytes: Input, options?: Options): Promise<CheckResult>;

/**
 * Loads the module now rather than on the first call; `wasm` names another place for
 * jpegnorm.wasm (a URL) or gives its bytes.
 */
export declare function init(wasm?: URL | string | BufferSource): Promise<void>;

/** Whether the proof named can be made here: 'structure' (the default) always, 'pixels' not. */
export declare function verifyAvailable(proof?: Proof): Promise<boolean>;

/** The version of the core, "1.0.0". */
export declare function version(): Promise<string>;
