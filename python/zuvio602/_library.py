"""The Library class: the data sets of one library directory."""

import dataclasses
import os

import numpy as np
import pandas as pd

from . import _core
from .errors import BadColumn, BadLabel, BadName

#: The column that ``include_deleted=True`` adds: True for a deleted
#: observation.  No variable can have this name.
DELETED_COLUMN = "#deleted"

_LABEL_BYTES = 40


@dataclasses.dataclass(frozen=True)
class Format:
    """A variable's format or input format: name, width and decimals (an
    empty name and zeros when it has none)."""

    name: str
    width: int
    decimals: int


@dataclasses.dataclass(frozen=True)
class VariableInfo:
    """One variable of a data set.

    ``type`` is ``"num"`` (an 8-byte or shorter double, read as float64),
    ``"char"`` (blank-padded text, read as str) or ``"type N"`` for a type
    code this host does not know (read as hexadecimal text).  ``position``
    is the byte offset of the value in an observation."""

    number: int
    name: str
    type: str
    length: int
    position: int
    label: str
    format: Format
    informat: Format


@dataclasses.dataclass(frozen=True)
class DataSetInfo:
    """The header of a data set.  ``observations`` counts the deleted ones
    too; ``created`` and ``modified`` are UTC timestamps in whole seconds,
    the date-times that ``zuv describe`` shows."""

    name: str
    label: str
    observations: int
    deleted: int
    record_length: int
    created: pd.Timestamp
    modified: pd.Timestamp
    variables: list

    @property
    def live(self):
        """Observations that are not deleted."""
        return self.observations - self.deleted


def _timestamp(seconds):
    return pd.Timestamp(int(seconds), unit="s", tz="UTC")


def _variable_info(v):
    return VariableInfo(
        number=v["number"],
        name=v["name"],
        type=v["type"],
        length=v["length"],
        position=v["position"],
        label=v["label"],
        format=Format(**v["format"]),
        informat=Format(**v["informat"]),
    )


def _info(name, d):
    return DataSetInfo(
        name=name,
        label=d["label"],
        observations=d["observations"],
        deleted=d["deleted"],
        record_length=d["record_length"],
        created=_timestamp(d["created"]),
        modified=_timestamp(d["modified"]),
        variables=[_variable_info(v) for v in d["variables"]],
    )


def member_name(name):
    """The member name in upper case, or BadName."""
    if not isinstance(name, str):
        raise BadName("BAD_NAME", 0, f"a data set name is text, not {type(name).__name__}")
    problem = _core.name_problem(name)
    if problem:
        raise BadName(
            "BAD_NAME",
            0,
            f"'{name}' is not a data set name: {problem} "
            "(a name has 1 to 8 letters, digits or _, and no leading digit)",
        )
    return name.upper()


def _column_list(columns):
    if columns is None:
        return None
    if isinstance(columns, str):
        return [columns]
    return [str(c) for c in columns]


def numpy_of(names, arrays, rows, deleted):
    """The arrays of one chunk that the extension read, by column name."""
    data = dict(zip(names, arrays))
    if deleted is not None:
        data[DELETED_COLUMN] = deleted
    return data


def frame_of(names, arrays, rows, deleted):
    """The DataFrame of one chunk that the extension read."""
    data = numpy_of(names, arrays, rows, deleted)
    return pd.DataFrame(data, index=pd.RangeIndex(rows), columns=list(data), copy=False)


# ---- writing ------------------------------------------------------------------


def _label_text(label):
    if label is None:
        return ""
    label = str(label)
    if len(label.encode("utf-8", "surrogateescape")) > _LABEL_BYTES:
        raise BadLabel("BAD_LABEL", 0, f"the label has more than {_LABEL_BYTES} bytes")
    return label


_NUMBER_KINDS = {"integer", "floating", "mixed-integer-float", "decimal", "boolean"}
_TEXT_KINDS = {"string", "bytes", "empty"}


def _column_values(header, series):
    """float64 values of a numeric column, or an object array of str/bytes
    for a text one (missing cells as "")."""
    dtype = series.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        series = series.astype(object)
        dtype = series.dtype
    if pd.api.types.is_bool_dtype(dtype) or pd.api.types.is_numeric_dtype(dtype):
        if pd.api.types.is_complex_dtype(dtype):
            raise _bad_column(header, "complex numbers")
        return series.to_numpy(dtype="float64", na_value=np.nan)
    if not (pd.api.types.is_string_dtype(dtype) or dtype == object):
        raise _bad_column(header, f"values of type {dtype}")
    values = series.to_numpy(dtype=object)
    kind = pd.api.types.infer_dtype(values, skipna=True)
    if kind in _NUMBER_KINDS:
        return series.to_numpy(dtype="float64", na_value=np.nan)
    missing = pd.isna(values)
    if kind not in _TEXT_KINDS:  # str and bytes together are text too
        others = {type(v).__name__ for v in values[~missing] if not isinstance(v, (str, bytes))}
        if others:
            raise _bad_column(header, "values of type " + ", ".join(sorted(others)) + " among its text")
    if missing.any():
        values = values.copy()
        values[missing] = ""
    return np.ascontiguousarray(values)


def _bad_column(header, what):
    return BadColumn(
        "BAD_COLUMN",
        0,
        f"column '{header}' holds {what}; a variable is numeric or text "
        "(convert it, for example with astype(float) or astype(str))",
    )


def _strict_names(headers):
    seen = set()
    names = []
    for header in headers:
        problem = _core.name_problem(header)
        if problem:
            raise BadName(
                "BAD_NAME",
                0,
                f"column '{header}' is not a variable name: {problem} (a variable name has "
                "1 to 8 letters, digits or _, and no leading digit; names='auto' makes one)",
            )
        if header.upper() in seen:
            raise BadName(
                "BAD_NAME",
                0,
                f"column '{header}' repeats the name of an earlier column "
                "(names are compared without case)",
            )
        seen.add(header.upper())
        names.append((header, ""))
    return names


def variable_names(headers, names):
    """(variable name, label) for each column header."""
    headers = [str(h) for h in headers]
    if names == "strict":
        return _strict_names(headers)
    if names == "auto":
        return _core.auto_names(headers)
    raise ValueError("names is 'auto' or 'strict'")


class Library:
    """The data sets of one library directory.

    ``Library(path)`` checks that the directory exists (else
    :class:`LibraryNotFound`).  Data-set names are 1 to 8 letters, digits or
    ``_`` with no leading digit, compared without case and shown in upper
    case.  Every failure raises a :class:`zuvio602.Error` subclass whose
    ``status`` names the condition.

    Type mapping: a numeric variable reads as float64 (a missing value is
    NaN), a character variable as str with its trailing blanks removed (bytes
    that are not UTF-8 come back as surrogate escapes and are written back
    unchanged).  Writing makes numeric variables of 8 bytes from numeric and
    boolean columns (and object columns holding only numbers), and character
    variables as wide as their longest value in UTF-8 (at least 1 byte) from
    text columns; missing text is written as blanks and reads back as "".

    Errors (each leaves the library unchanged): LibraryNotFound
    (ST_LIBRARY_DIR_ABSENT), MemberNotFound (ST_MEMBER_NOT_FOUND),
    MemberExists (MEMBER_EXISTS), MemberInUse (ST_MEMBER_IN_USE), BadName
    (BAD_NAME), BadLabel (BAD_LABEL), TooWide (ST_BAD_VARIABLE_LAYOUT),
    BadColumn (BAD_COLUMN), ColumnNotFound (COLUMN_NOT_FOUND), DamagedMember
    (a damaged member file), Error (any other engine status).
    """

    def __init__(self, path):
        self.path = os.path.abspath(os.fspath(path))
        _core.check_library(self.path)

    def __repr__(self):
        return f"Library({self.path!r})"

    def members(self):
        """The names of the library's data sets, sorted."""
        return [name for name, kind in _core.members(self.path) if kind == "DATA"]

    def __contains__(self, name):
        return member_name(name) in self.members()

    def describe(self, name):
        """The header and variables of a data set, as a :class:`DataSetInfo`."""
        member = member_name(name)
        return _info(member, _core.describe(self.path, member))

    def _reader(self, name, columns, include_deleted, first=1, last=0):
        return _core.Reader(
            self.path, member_name(name), _column_list(columns), bool(include_deleted), first, last
        )

    def read(self, name, columns=None, include_deleted=False):
        """The data set as a DataFrame with a RangeIndex.

        ``columns``: variable names (compared without case) to read, in that
        order; all when None.  ``include_deleted``: deleted observations too,
        with a bool column ``"#deleted"`` that marks them."""
        return frame_of(*self._read_all(name, columns, include_deleted))

    def read_numpy(self, name, columns=None, include_deleted=False):
        """The data set as a dict of numpy arrays, one per variable (float64
        or object arrays of str), plus ``"#deleted"`` with include_deleted."""
        return numpy_of(*self._read_all(name, columns, include_deleted))

    def _read_all(self, name, columns, include_deleted):
        reader = self._reader(name, columns, include_deleted)
        try:
            return reader.read(-1)
        finally:
            reader.close()

    def iter_chunks(self, name, rows=100_000, columns=None, include_deleted=False):
        """The data set as DataFrames of at most ``rows`` observations each,
        for data sets larger than memory.  The data set stays open until the
        iteration ends (or the iterator is closed): meanwhile it cannot be
        replaced, renamed or removed (:class:`MemberInUse`)."""
        if rows < 1:
            raise ValueError("rows must be at least 1")
        reader = self._reader(name, columns, include_deleted)
        return _chunks(reader, rows)

    def write(self, name, frame, label=None, replace=False, names="auto"):
        """Writes the DataFrame as a new data set.

        ``replace``: replace a data set of that name (else
        :class:`MemberExists`); the old one stays as it was if anything
        fails.  ``names``: ``"auto"``, as ``zuv import --names auto``, keeps
        a header that is a legal name and turns any other into one (ASCII
        letters, digits and _, at most 8, no leading digit; a numbered suffix
        where a later column would repeat a name), and keeps every header as
        its variable's label, cut to 40 bytes; ``"strict"`` refuses a header
        that is not a legal name (:class:`BadName`) and writes no labels.
        The index is not written."""
        member = member_name(name)
        if not isinstance(frame, pd.DataFrame):
            frame = pd.DataFrame(frame)
        label = _label_text(label)
        headers = list(frame.columns)
        pairs = variable_names(headers, names)
        columns = []
        for i, (variable, variable_label) in enumerate(pairs):
            values = _column_values(headers[i], frame.iloc[:, i])
            columns.append((variable, variable_label, values))
        _core.write(self.path, member, label, bool(replace), columns, len(frame))

    def remove(self, name):
        """Deletes a data set."""
        member = member_name(name)
        _core.remove(self.path, member)

    def rename(self, old, new):
        """Renames a data set; refuses a name that is taken (MemberExists)."""
        old_member, new_member = member_name(old), member_name(new)
        if old_member == new_member:
            raise BadName("BAD_NAME", 0, "the old and the new name are the same")
        _core.rename(self.path, old_member, new_member)


def _chunks(reader, rows):
    try:
        while not reader.at_end:
            names, arrays, count, deleted = reader.read(rows)
            if count == 0:
                break
            yield frame_of(names, arrays, count, deleted)
    finally:
        reader.close()
