"""The exceptions of zuvio602.

Every failure raises an :class:`Error` (or one of its subclasses) whose
``status`` names the condition and whose ``code`` is the engine's status code:

- the engine's own answers carry the engine's status name, for example
  ``ST_MEMBER_NOT_FOUND`` or ``ST_MEMBER_IN_USE``, and its code;
- refusals of the package itself, made before the engine is asked, carry a
  name without the ``ST_`` prefix (``BAD_NAME``, ``MEMBER_EXISTS``,
  ``COLUMN_NOT_FOUND``, ``BAD_LABEL``, ``BAD_COLUMN``) and code 0.

The message is a complete sentence, with the host's messages about the
member (a damaged header, for instance) appended.  When a file operation
failed, the message gives the system's reason too ("The system said: create
/lib/t.zsd: Permission denied (errno 13)."), and ``errno`` and ``strerror``
hold it, as those of an :class:`OSError` do.
"""


import errno as _errno


class Error(Exception):
    """A request that failed.  ``status``: the name of the condition;
    ``code``: the engine's status code (0 for the package's own refusals);
    ``message``: what happened, as a sentence.  ``errno``: the system's
    error number (the Windows error code on Windows) when a file operation
    failed, else None; ``strerror``: the operation, its path and the
    system's text for it ("create /lib/t.zsd: Permission denied (errno
    13)"), else None."""

    def __init__(self, status, code, message, errno=None, strerror=None):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message
        self.errno = errno
        self.strerror = strerror

    def __str__(self):
        return f"{self.message} [{self.status}]"

    def __reduce__(self):
        # Rebuilt from its fields, so that the error of a dask worker reaches
        # the client whole (the default would pass the message alone).
        return (type(self), (self.status, self.code, self.message, self.errno, self.strerror),
                self.__dict__)


class LibraryNotFound(Error):
    """The library directory does not exist (``ST_LIBRARY_DIR_ABSENT``)."""


class MemberNotFound(Error):
    """The library has no such data set (``ST_MEMBER_NOT_FOUND``)."""


class MemberExists(Error):
    """A data set of that name exists already (``MEMBER_EXISTS``)."""


class MemberInUse(Error):
    """The data set is open in this process, for example by an unfinished
    ``iter_chunks`` (``ST_MEMBER_IN_USE``)."""


class BadName(Error, ValueError):
    """A member or variable name is not acceptable (``BAD_NAME``)."""


class BadLabel(Error, ValueError):
    """A label longer than 40 bytes (``BAD_LABEL``)."""


class TooWide(Error, ValueError):
    """The observations would exceed 32767 bytes, or the variables 32767
    (``ST_BAD_VARIABLE_LAYOUT``)."""


class TooLong(Error, ValueError):
    """The observations would end past the data set's signed 32-bit data
    offsets, about 2 GB (``TOO_LONG``)."""


class BadColumn(Error, TypeError):
    """A column holds values that have no variable type (``BAD_COLUMN``)."""


class ColumnNotFound(Error, KeyError):
    """A column asked for is not a variable of the data set
    (``COLUMN_NOT_FOUND``)."""

    __str__ = Error.__str__


class DamagedMember(Error):
    """The member's file is damaged: not a member file, a header that fails
    its checks, a layout that does not fit, a file shorter than its header
    says."""


_BY_STATUS = {
    "ST_LIBRARY_DIR_ABSENT": LibraryNotFound,
    "ST_LIBREF_NOT_FOUND": LibraryNotFound,
    "ST_MEMBER_NOT_FOUND": MemberNotFound,
    "ST_MEMBER_ABSENT": MemberNotFound,
    "MEMBER_EXISTS": MemberExists,
    "ST_MEMBER_IN_USE": MemberInUse,
    "BAD_NAME": BadName,
    "BAD_LABEL": BadLabel,
    "BAD_COLUMN": BadColumn,
    "COLUMN_NOT_FOUND": ColumnNotFound,
}


def error_for(status, code, message, kind=None, errno=None, strerror=None):
    """The exception for a status name, or of the class named kind."""
    if kind is None:
        kind = _BY_STATUS.get(status, Error)
        # The engine answers "not found" for a member file that it could not
        # open; the system's reason tells a missing file from a refused one.
        if kind is MemberNotFound and errno not in (None, _errno.ENOENT):
            kind = Error
    else:
        kind = globals()[kind]
    return kind(status, code, message, errno, strerror)


def raise_error(status, code, message, kind=None, errno=None, strerror=None):
    """Raises the exception for a status name (called by the extension)."""
    raise error_for(status, code, message, kind, errno, strerror)
