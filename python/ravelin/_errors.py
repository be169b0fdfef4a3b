"""Exceptions raised for the library's failures, chosen by the error code
the library sets with each message (RAVELIN_E_*)."""

from __future__ import annotations


class Error(Exception):
    """A call the library refused or could not complete.

    `message` is the library's own text; `code` its RAVELIN_E_* number (0
    for a failure of this package's own); `path` the file it concerns (the
    file the message names, else the call's input), or None for data passed
    from memory.
    """

    def __init__(self, message: str, path: str | None = None, code: int = 0) -> None:
        super().__init__(message)
        self.message = message
        self.path = path
        self.code = code

    def __str__(self) -> str:
        return self.message


class NotFoundError(Error):
    """The input could not be opened or read."""


class FileMissingError(NotFoundError, FileNotFoundError):
    """The input does not exist (also a FileNotFoundError)."""


class PermissionDeniedError(NotFoundError, PermissionError):
    """The input may not be read (also a PermissionError)."""


class UnsupportedFormatError(Error):
    """The input is not a JPEG, PNG or BMP file, or the operation does not
    apply to its format (or the output name gives no format)."""


class CorruptFileError(Error):
    """The input is damaged: its structure or its pixels cannot be decoded."""


class WriteError(Error):
    """The output could not be encoded or written; no output file is left."""


class LimitError(Error):
    """A size limit of the library was passed: a file, a report, metadata
    or a block larger than the library or its container takes."""


class InvalidArgumentError(Error, ValueError):
    """An argument the library refuses: an unknown key or option, a value
    out of range or of the wrong form, a malformed query (also a ValueError)."""


# RAVELIN_E_* numbers of the public header.
E_NOT_FOUND, E_PERMISSION, E_NOT_REGULAR, E_READ, E_WRITE, E_CORRUPT = 1, 2, 3, 4, 5, 6
E_UNSUPPORTED, E_DECODE, E_LIMIT, E_INVALID_ARGUMENT, E_INVALID_KEY = 7, 8, 9, 10, 11
E_INVALID_VALUE, E_MALFORMED_QUERY, E_NO_MEMORY, E_ENCODE = 12, 13, 14, 15

_KINDS: dict[int, type[Error]] = {
    E_NOT_FOUND: FileMissingError,
    E_PERMISSION: PermissionDeniedError,
    E_NOT_REGULAR: NotFoundError,
    E_READ: NotFoundError,
    E_WRITE: WriteError,
    E_ENCODE: WriteError,
    E_CORRUPT: CorruptFileError,
    E_DECODE: CorruptFileError,
    E_UNSUPPORTED: UnsupportedFormatError,
    E_LIMIT: LimitError,
    E_INVALID_ARGUMENT: InvalidArgumentError,
    E_INVALID_KEY: InvalidArgumentError,
    E_INVALID_VALUE: InvalidArgumentError,
    E_MALFORMED_QUERY: InvalidArgumentError,
}


def error_for(message: str, code: int, paths: tuple[str, ...]) -> Error:
    """The exception for a library failure; `paths` are the call's file
    arguments, input first."""
    kind = _KINDS.get(code, Error)
    # The path ends the message, or comes before ": <reason>".
    named = [p for p in paths if p and (message.endswith(p) or p + ": " in message)]
    path = max(named, key=len) if named else (paths[0] if paths else None)
    return kind(message, path, code)
