# Types of the compiled module the jpegnorm package re-exports. Each
# function's signature and docstring are those of the module itself (its
# docstring's first line is this signature); the package's tests compare them.

from typing import Literal, TypeAlias, overload

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str

# The names keep= and drop= take, as the command's --keep and --drop.
KEEP_KINDS: tuple[str, ...]
DROP_KINDS: tuple[str, ...]

# keep= and drop=: one str of names separated by commas, or a collection of them.
Kinds: TypeAlias = str | list[str] | tuple[str, ...] | set[str] | frozenset[str]

class Dropped:
    """One kind normalising left out: its kind as --json gives it ("APP13",
    "COM", "IFD1", "GPS", "MakerNote", "BodySerialNumber", ...), what people
    call it (.name: "IPTC", "XMP", "thumbnail", ...), how many of it went and
    the bytes they took in the input; for a part of a block that stays, the
    image (0 the primary) and the block ("Exif", "XMP", "IPTC") it went from,
    else image 0 and block None; .kept_by the kind of keep= that would have
    kept it ("xmp", "iptc", "comment", "thumbnail", "app"), None when none
    does."""

    kind: str
    name: str
    count: int
    bytes: int
    image: int
    block: str | None
    kept_by: str | None

class Report:
    """The outcome of one run: .status is the command's exit status for the
    file (0 done), .written whether a file was written (False for a file in
    place that is normalised already, and for normalize, which writes none),
    .bytes_in and .bytes_out (None when no output was made) its sizes,
    .dropped what was left out, .thumbnail_bytes the thumbnail's size,
    .warnings and .errors the lines the command prints for it (without the
    "jpegnorm: <path>: " in front), .verified with verify=True whether every
    image was proved the same (None otherwise), .reason why in words of the
    first line that has a reason, as --json's "reason" (None when none has);
    .ok is status == 0."""

    status: int
    written: bool
    bytes_in: int
    bytes_out: int | None
    dropped: tuple[Dropped, ...]
    thumbnail_bytes: int
    warnings: tuple[str, ...]
    errors: tuple[str, ...]
    verified: bool | None
    reason: str | None
    @property
    def ok(self) -> bool: ...

class Error(Exception):
    """A jpegnorm call failed."""

    messages: list[str]
    reason: str | None

class RejectedError(Error, ValueError):
    """The input is not a JPEG stream jpegnorm reads; str() is the parser's
    messages, .messages every line of the run."""

class NotWrittenError(Error, OSError):
    """The output cannot be made whole: a segment too long for its length
    field, a side file that cannot be written."""

class PictureChangedError(Error):
    """With verify=True: the output would decode to other pixels than the
    input, so it is not returned; .image, .component, .row and .column say
    where the first difference lies (from 0), .what what differs when it is
    not a sample, .scan the scan whose state or data differs (the structural
    proof; else None), .proof the proof made ('structure' or 'pixels')."""

    image: int
    component: int
    row: int
    column: int
    what: str | None
    scan: int | None
    proof: str

class NotVerifiableError(Error, ValueError):
    """With verify='pixels': libjpeg-turbo cannot decode the input (12-bit,
    lossless or hierarchical frames), so the output cannot be proved to hold
    its picture; it is not returned."""

class JpegnormWarning(UserWarning):
    """Something was left out or kept as it was; the call went on."""

@overload
def normalize(
    data: ReadableBuffer,
    *,
    drop_gps: bool = False,
    keep: Kinds = (),
    drop: Kinds = (),
    verify: bool | str = False,
    autorot: bool = False,
    trim: bool = False,
    report: Literal[False] = False,
) -> bytes:
    """The normalised JPEG file of the whole file `data` (bytes or any
    bytes-like object), as the jpegnorm command writes it. With drop_gps, the
    GPS directory and its pointer are left out too. keep names kinds the
    normal form drops (KEEP_KINDS: xmp, iptc, comment, thumbnail, app,
    rights) and drop kinds it keeps (DROP_KINDS: gps, makernote, serial,
    owner, private, all), as the command's --keep and --drop do: a str of
    names separated by commas, or a list, tuple or set of them; an unknown
    kind raises ValueError. With verify (True or 'structure'), the output is
    returned only when every image of it is proved to hold the input's
    picture for every decoder: each scan's entropy-coded data the same bytes,
    decoded with the same frame, scan header, tables, restart interval and
    colour transform; with verify='pixels', input and output are decoded with
    libjpeg-turbo and the output is returned only when every image of it has
    the input's samples. With autorot, a picture whose Orientation is 2 to 8
    is turned upright losslessly and Orientation set to 1, as the command's
    --autorot does; trim drops the partial blocks of an edge that moves,
    which is otherwise rejected. With report=True the call returns the bytes
    and a Report of what was dropped and said, as the command's --json line
    gives it.
    Raises RejectedError (a ValueError) when data is not a JPEG stream
    jpegnorm reads, NotWrittenError when the output cannot be made whole, and
    with verify PictureChangedError when a picture would change, with
    verify='pixels' NotVerifiableError (a ValueError) when libjpeg-turbo
    cannot decode the input."""

@overload
def normalize(
    data: ReadableBuffer,
    *,
    drop_gps: bool = False,
    keep: Kinds = (),
    drop: Kinds = (),
    verify: bool | str = False,
    autorot: bool = False,
    trim: bool = False,
    report: Literal[True],
) -> tuple[bytes, Report]: ...

def normalize_file(
    src: StrOrBytesPath,
    dst: StrOrBytesPath | None = None,
    *,
    drop_gps: bool = False,
    keep: Kinds = (),
    drop: Kinds = (),
    verify: bool | str = False,
    autorot: bool = False,
    trim: bool = False,
    preserve_times: bool = False,
    sync: bool = False,
    force: bool = False,
) -> Report:
    """Normalises the file `src` into the file `dst` (str, bytes or
    path-like), or in place when dst is None or names src, as the command
    `jpegnorm src dst` does: the output is written whole beside dst and
    renamed over it only while src is still the file that was read; a file
    replaced keeps its mode, owner, group and extended attributes, a symbolic
    link stays a link, a write-protected output is refused, and in place a
    file normalised already is left alone. An existing dst that is neither
    src nor an earlier output of it is refused unless force. With
    preserve_times dst takes the times of src, with sync it is on disk before
    the call returns; drop_gps, keep, drop, verify, autorot and trim are
    normalize's. The
    GIL is released during the call. The outcome of the file is the Report
    returned (.status the command's exit status, .ok, .written): nothing is
    raised or warned for it. Raises TypeError or ValueError for a mistaken
    argument."""

def is_normalized(
    data: ReadableBuffer,
    *,
    drop_gps: bool = False,
    keep: str | list[str] | tuple[str, ...] | set[str] | frozenset[str] = (),
    drop: str | list[str] | tuple[str, ...] | set[str] | frozenset[str] = (),
) -> bool:
    """Whether normalize(data, drop_gps=drop_gps, keep=keep, drop=drop) would
    return data unchanged.
    Raises RejectedError when data is not a JPEG stream jpegnorm reads."""

def verify_available() -> bool:
    """Whether this build decodes with libjpeg-turbo, which normalize(...,
    verify='pixels') needs."""

def describe(data: ReadableBuffer, directory: StrOrBytesPath, *, normalized: bool = False) -> None:
    """Writes tree.xml and the data side files of the tree of `data` into
    `directory` (str, bytes or path-like; created when missing), the tree
    after normalising when `normalized` is true.
    Raises RejectedError when data is not a JPEG stream jpegnorm reads,
    NotWrittenError when a file cannot be written."""
