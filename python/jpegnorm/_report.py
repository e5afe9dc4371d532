"""The values the compiled module hands back for one run: what was dropped and
what was said, as the command's --json line reports them. Plain frozen
dataclasses, so that they pickle (a Dask worker sends them back) and compare
by value."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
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
    image: int = 0
    block: str | None = None
    kept_by: str | None = None


@dataclass(frozen=True)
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
    reason: str | None = None

    @property
    def ok(self) -> bool:
        return self.status == 0
