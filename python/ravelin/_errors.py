"""Exceptions raised for the library's failures, chosen by message prefix."""

from __future__ import annotations


class Error(Exception):
    """A call the library refused or could not complete.

    `message` is the library's own text; `path` the file it concerns (the
    file the message names, else the call's input), or None for data passed
    from memory.
    """

    def __init__(self, message: str, path: str | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.path = path


class NotFoundError(Error):
    """The input could not be opened or read."""


class UnsupportedFormatError(Error):
    """The input is not a JPEG, PNG or BMP file, or the operation does not
    apply to its format (or the output name gives no format)."""


class CorruptFileError(Error):
    """The input is damaged: its structure or its pixels cannot be decoded."""


class WriteError(Error):
    """The output could not be built or written; no output file is left."""


# First match wins; the library's messages start with these texts.
_KINDS: tuple[tuple[str, type[Error]], ...] = (
    ("cannot read ", NotFoundError),
    ("unsupported image format", UnsupportedFormatError),
    ("unsupported format: ", UnsupportedFormatError),
    ("unsupported output format", UnsupportedFormatError),
    ("set: BMP has no metadata support", UnsupportedFormatError),
    ("corrupt JPEG", CorruptFileError),
    ("cannot decode image", CorruptFileError),
    ("copy: cannot decode target", CorruptFileError),
    ("cannot write ", WriteError),
    ("JPEG encode failed", WriteError),
    ("PNG encode failed", WriteError),
    ("BMP encode failed", WriteError),
    ("cannot build EXIF block", WriteError),
    ("EXIF block too large", WriteError),
    ("IPTC data too large", WriteError),
    ("XMP packet too large", WriteError),
    ("IPTC dataset longer than", WriteError),
)


def error_for(message: str, paths: tuple[str, ...]) -> Error:
    """The exception for a library message; `paths` are the call's file
    arguments, input first."""
    kind = next((k for prefix, k in _KINDS if message.startswith(prefix)), Error)
    # The path ends the message, or comes before ": <reason>".
    named = [p for p in paths if p and (message.endswith(p) or p + ": " in message)]
    path = max(named, key=len) if named else (paths[0] if paths else None)
    return kind(message, path)
