"""Normalises JPEG files that carry EXIF data: the library behind the
jpegnorm command.

    import jpegnorm
    out = jpegnorm.normalize(data)            # bytes of the normalised file
    out, report = jpegnorm.normalize(data, report=True)   # and what went
    jpegnorm.is_normalized(out)               # True
    jpegnorm.normalize_file("a.jpg")          # in place, as `jpegnorm -i a.jpg`
    jpegnorm.describe(data, "photo.d")        # tree.xml and its side files

``python -m jpegnorm`` is the jpegnorm command; ``jpegnorm.dask`` turns a
folder or an fsspec URL into Dask tasks that normalise its files.
"""

from ._jpegnorm import (
    DROP_KINDS,
    KEEP_KINDS,
    Dropped,
    Error,
    JpegnormWarning,
    NotVerifiableError,
    NotWrittenError,
    PictureChangedError,
    RejectedError,
    Report,
    __version__,
    describe,
    is_normalized,
    normalize,
    normalize_file,
    verify_available,
)

__all__ = [
    "DROP_KINDS",
    "Dropped",
    "Error",
    "JpegnormWarning",
    "KEEP_KINDS",
    "NotVerifiableError",
    "NotWrittenError",
    "PictureChangedError",
    "RejectedError",
    "Report",
    "__version__",
    "describe",
    "is_normalized",
    "normalize",
    "normalize_file",
    "verify_available",
]
