# Types of the compiled module the jpegnorm package re-exports. Each
# function's signature and docstring are those of the module itself (its
# docstring's first line is this signature); the package's tests compare them.

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str

class Error(Exception):
    """A jpegnorm call failed."""

    messages: list[str]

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

def normalize(
    data: ReadableBuffer,
    *,
    drop_gps: bool = False,
    keep: str | list[str] | tuple[str, ...] | set[str] | frozenset[str] = (),
    drop: str | list[str] | tuple[str, ...] | set[str] | frozenset[str] = (),
    verify: bool | str = False,
) -> bytes:
    """The normalised JPEG file of the whole file `data` (bytes or any
    bytes-like object), as the jpegnorm command writes it. With drop_gps, the
    GPS directory and its pointer are left out too. keep names kinds the
    normal form drops (xmp, iptc, comment, thumbnail, app) and drop kinds it
    keeps (gps, makernote, serial, private), as the command's --keep and
    --drop do: a str of names separated by commas, or a list, tuple or set of
    them; an unknown kind raises ValueError. With verify (True or
    'structure'), the output is returned only when every image of it is
    proved to hold the input's picture for every decoder: each scan's
    entropy-coded data the same bytes, decoded with the same frame, scan
    header, tables, restart interval and colour transform; with
    verify='pixels', input and output are decoded with libjpeg-turbo and the
    output is returned only when every image of it has the input's samples.
    Raises RejectedError (a ValueError) when data is not a JPEG stream
    jpegnorm reads, NotWrittenError when the output cannot be made whole, and
    with verify PictureChangedError when a picture would change, with
    verify='pixels' NotVerifiableError (a ValueError) when libjpeg-turbo
    cannot decode the input."""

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
