"""Normalises JPEG files that carry EXIF data, in memory: the library behind
the jpegnorm command.

    import jpegnorm
    out = jpegnorm.normalize(data)            # bytes of the normalised file
    jpegnorm.is_normalized(out)               # True
    jpegnorm.describe(data, "photo.d")        # tree.xml and its side files

``python -m jpegnorm`` runs a batch (in place, into a folder, or a check)
through this module.
"""

from ._jpegnorm import (
    Error,
    JpegnormWarning,
    NotVerifiableError,
    NotWrittenError,
    PictureChangedError,
    RejectedError,
    __version__,
    describe,
    is_normalized,
    normalize,
    verify_available,
)

__all__ = [
    "Error",
    "JpegnormWarning",
    "NotVerifiableError",
    "NotWrittenError",
    "PictureChangedError",
    "RejectedError",
    "__version__",
    "describe",
    "is_normalized",
    "normalize",
    "verify_available",
]
