"""The Library class: the data sets of one library directory."""

import dataclasses
import datetime
import numbers
import os
import warnings
import weakref
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd

from . import _core
from .errors import BadColumn, BadLabel, BadName, ColumnNotFound, Error

#: The column that ``include_deleted=True`` adds: True for a deleted
#: observation.  No variable can have this name.
DELETED_COLUMN = "#deleted"

_LABEL_BYTES = 40
# The widest text a variable can have: an observation with its deleted mark.
_MAX_TEXT_WIDTH = 32763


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

    ``type`` is ``"num"`` (an 8-byte or shorter double, read as its
    ``format`` says: float64 unless it is one of our formats),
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
    variables: List[VariableInfo]

    @property
    def live(self) -> int:
        """Observations that are not deleted."""
        return self.observations - self.deleted


@dataclasses.dataclass(frozen=True)
class Finding:
    """One finding of :meth:`Library.check`, as ``zuv check`` prints it.

    ``kind`` is ``"problem"`` (a damaged member, or a file name the host
    refuses), ``"leftover"`` (a temporary file left behind by an
    interrupted write, kept) or ``"deleted"`` (such a file, deleted by
    ``check(clean=True)``); ``member`` the member's name, ``type`` its
    member type (``"DATA"`` for a data set), ``message`` the sentence."""

    member: str
    type: str
    kind: str
    message: str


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


def member_name(name: Any) -> str:
    """The member name in upper case, or BadName."""
    if not isinstance(name, str):
        raise BadName("BAD_NAME", 0, f"a data set name is text, not {type(name).__name__}")
    problem = _core.name_problem(name)
    if problem:
        raise BadName(
            "BAD_NAME",
            0,
            f"{_core.quoted(name)} is not a data set name: {problem} "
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


# ---- types on reading ---------------------------------------------------------

_BLANKS = ("na", "empty")
_HEADERS = ("names", "labels")


def _times_of_day(nanoseconds):
    """datetime.time objects (None where missing) of nanoseconds since midnight."""
    cells = np.empty(len(nanoseconds), dtype=object)
    midnight = datetime.datetime(2000, 1, 1)
    for i, ns in enumerate(nanoseconds.tolist()):
        if ns != np.iinfo(np.int64).min:
            cells[i] = (midnight + datetime.timedelta(microseconds=ns // 1000)).time()
    return cells


def _calendar_objects(values, kind):
    """datetime.date or datetime.datetime objects (None where missing) of
    days or seconds, for a column that datetime64[ns] cannot hold (before
    1677 or after 2262); values outside datetime's years stay numbers."""
    cells = np.empty(len(values), dtype=object)
    epoch = datetime.datetime(1970, 1, 1)
    for i, value in enumerate(values.tolist()):
        if value != value:
            continue
        try:
            if kind == "date":
                cells[i] = (epoch + datetime.timedelta(days=value)).date()
            else:
                cells[i] = epoch + datetime.timedelta(seconds=value)
        except OverflowError:
            cells[i] = value
    return cells


def _typed(values, variable, blank):
    """A column as its format says: dates, date-times, times, integers,
    booleans and categories; other numbers as float64 and text as str."""
    kind = variable["kind"]
    if kind == "category" or (values.dtype == object and variable["type"] == "char"):
        if blank == "na":
            values = np.where(values == "", None, values)
        if kind == "category":
            return pd.Categorical(values, categories=sorted(set(values) - {None}),
                                  ordered=variable["ordered"])
        return values
    if values.dtype != np.float64 or kind == "plain":
        return values
    if kind in ("date", "datetime"):
        seconds = values * 86400.0 if kind == "date" else values
        decimals = 0 if kind == "date" else variable["decimals"]
        stamps = _core.nanoseconds_of_seconds(seconds, decimals).view("datetime64[ns]")
        if (np.isnat(stamps) & ~np.isnan(values)).any():
            return _calendar_objects(values, kind)
        return stamps
    if kind == "time":
        return _times_of_day(_core.nanoseconds_of_seconds(values, variable["decimals"]))
    missing = np.isnan(values)
    filled = values[~missing]
    if (kind == "integer" and np.array_equal(filled, np.floor(filled))
            and not (np.abs(filled) >= 2.0**63).any()):
        if missing.any():
            return pd.arrays.IntegerArray(np.where(missing, 0, values).astype("int64"), missing)
        return values.astype("int64")
    if kind == "boolean" and np.isin(values[~missing], (0.0, 1.0)).all():
        if missing.any():
            return pd.arrays.BooleanArray(np.where(missing, 0, values) == 1, missing)
        return values == 1
    return values


class _Typing:
    """How the chunks of a read become DataFrames: each column typed by its
    variable's format, blank text as ``blank`` asks, headed by names or
    labels, with the labels, formats and the data-set label in attrs, and
    the variables written from an index made the index again unless
    index_col chooses one."""

    def __init__(self, label: str, blank: str, header: str, restore_index: bool):
        if blank not in _BLANKS:
            raise ValueError("blank is 'na' or 'empty'")
        if header not in _HEADERS:
            raise ValueError("header is 'names' or 'labels'")
        self._attrs = _attrs(label)
        self._blank = blank
        self._header = header
        self._restore_index = restore_index

    def frame(self, variables, names, arrays, rows, deleted):
        return _typed_frame(names, arrays, rows, deleted, variables, self._blank, self._header,
                            self._attrs, self._restore_index)


def _typed_frame(names, arrays, rows, deleted, variables, blank, header, attrs_of, restore_index):
    heads = _core.column_headers([(v["name"], v["label"]) for v in variables], header == "labels")
    data = {head: _typed(values, v, blank) for head, values, v in zip(heads, arrays, variables)}
    if deleted is not None:
        data[DELETED_COLUMN] = deleted
    frame = pd.DataFrame(data, index=pd.RangeIndex(rows), columns=list(data), copy=False)
    levels = sorted((v["index_level"], head, v) for head, v in zip(heads, variables)
                    if v["index_level"] > 0 and restore_index)
    if levels:
        frame = frame.set_index([head for _, head, _ in levels])
        frame.index.names = [None if v["unnamed_index"] else head for _, head, v in levels]
    frame.attrs.update(attrs_of(heads, variables))
    return frame


def _attrs(label):
    """attrs of a frame read: the data-set label, and per column head its
    variable's name, label and format ("NAME w.d", "" when none)."""

    def of(heads, variables):
        return {
            "label": label,
            "names": {h: v["name"] for h, v in zip(heads, variables)},
            "labels": {h: v["label"] for h, v in zip(heads, variables)},
            "formats": {h: _format_text(v["format"]) for h, v in zip(heads, variables)},
        }

    return of


def _format_text(format):
    if not format["name"] and not format["width"] and not format["decimals"]:
        return ""
    return f"{format['name']} {format['width']}.{format['decimals']}".strip()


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


@dataclasses.dataclass
class _Column:
    """A column as the extension writes it: float64 values or an object
    array of str/bytes, and the format ("plain", "date", ...) with its
    decimals and whether its levels are ordered."""

    values: np.ndarray
    kind: str = "plain"
    decimals: int = 0
    ordered: bool = False
    iso_t: bool = False
    zone_z: bool = False
    levels_lost: bool = False  # categories unused or in another order than sorted


def _as_read(column, format_text):
    """The column in the form of the format that a read put in attrs, where
    it still fits the values: a date-time column of whole days as dates, the
    'T' and the 'Z' of an ISO date-time, the digits of a fraction of a
    second where they show every value exactly."""
    if column.kind not in ("datetime", "time") or not format_text:
        return column
    name, _, size = format_text.partition(" ")
    width, _, decimals = size.partition(".")
    if not (width.isdigit() and decimals.isdigit()):
        return column
    format = _core.format_of(name, int(width), int(decimals), True)
    if format["kind"] == "date":
        days = column.values / 86400.0
        if np.array_equal(days[~np.isnan(days)], np.floor(days[~np.isnan(days)])):
            return _Column(days, "date")
    if format["kind"] != column.kind:
        return column
    decimals = format["decimals"] if _exact_to(column.values, format["decimals"]) else column.decimals
    if column.kind == "time":
        return dataclasses.replace(column, decimals=decimals)
    return dataclasses.replace(column, decimals=decimals, iso_t=format["iso_t"],
                               zone_z=format["zone_z"])


def _exact_to(seconds, decimals):
    """Whether every value has no more than `decimals` digits of a second."""
    nanoseconds = _core.nanoseconds_of_seconds(seconds, 9)
    filled = nanoseconds[nanoseconds != np.iinfo(np.int64).min]
    return not (filled % 10 ** (9 - decimals)).any()


def _fraction_digits(nanoseconds):
    """Digits of a second that the values need: 0, 3, 6 or 9."""
    parts = nanoseconds % 1_000_000_000
    for digits, unit in ((0, 1_000_000_000), (3, 1_000_000), (6, 1000)):
        if not (parts % unit).any():
            return digits
    return 9


def _datetime_column(header, series):
    if getattr(series.dt, "tz", None) is not None:
        raise _bad_column(
            header,
            f"date-times with the time zone {series.dt.tz}; a data set holds date-times without "
            "a zone (convert them, for example to UTC with .dt.tz_convert(None))",
            convert=False,
        )
    nanoseconds = series.to_numpy(dtype="datetime64[ns]").view("int64")
    filled = nanoseconds[nanoseconds != np.iinfo(np.int64).min]
    return _Column(_core.seconds_of_nanoseconds(nanoseconds), "datetime", _fraction_digits(filled))


def _datetime_objects(header, values):
    """A column of datetime.datetime objects, which may lie outside the
    years of datetime64[ns]: seconds from each, to the microsecond."""
    missing = pd.isna(values)
    if any(v.tzinfo is not None for v, m in zip(values, missing) if not m):
        return _datetime_column(header, pd.to_datetime(pd.Series(values)))
    epoch = datetime.datetime(1970, 1, 1)
    seconds = np.full(len(values), np.nan)
    micro = np.zeros(len(values), dtype="int64")
    for i, (value, gone) in enumerate(zip(values, missing)):
        if not gone:
            since = value - epoch
            seconds[i] = since.days * 86400 + since.seconds + since.microseconds / 1e6
            micro[i] = value.microsecond
    return _Column(seconds, "datetime", _fraction_digits(micro * 1000))


def _date_column(values):
    days = np.array(np.where(pd.isna(values), None, values), dtype="datetime64[D]")
    return _Column(np.where(np.isnat(days), np.nan, days.view("int64").astype("float64")), "date")


def _time_column(values):
    missing = pd.isna(values)
    seconds = np.array([np.nan if m else v.hour * 3600 + v.minute * 60 + v.second
                        + v.microsecond / 1e6 for v, m in zip(values, missing)], dtype="float64")
    micro = np.array([v.microsecond for v, m in zip(values, missing) if not m], dtype="int64")
    return _Column(seconds, "time", _fraction_digits(micro * 1000))


def _integer_column(header, series):
    exact = series.dropna().to_numpy(dtype=getattr(series.dtype, "numpy_dtype", series.dtype))
    limit = int(_core.MAX_EXACT_INTEGER)
    too_large = exact > limit
    if exact.dtype.kind == "i":
        too_large |= exact < -limit
    if too_large.any():
        raise BadColumn(
            "BAD_COLUMN",
            0,
            f"column {_core.quoted(str(header))} holds integers beyond 2^53, which a number of a data set does "
            f"not hold exactly, the first {exact[int(np.argmax(too_large))]} "
            "(store them as text with astype(str))",
        )
    return _Column(series.to_numpy(dtype="float64", na_value=np.nan), "integer")


def _category_column(header, series):
    categories = series.cat.categories
    if pd.api.types.infer_dtype(categories, skipna=True) != "string":
        return _column_values(header, series.astype(object))
    values = series.astype(object).to_numpy()
    missing = pd.isna(values)
    values[missing] = ""
    kept = sorted(set(values[~missing]))
    return _Column(np.ascontiguousarray(values), "category", ordered=bool(series.cat.ordered),
                   levels_lost=list(categories) != kept)


def _column_values(header, series):
    """The column to write: float64 values of a numeric, temporal or boolean
    column, or an object array of str/bytes for a text one (missing cells
    as "")."""
    dtype = series.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        return _category_column(header, series)
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return _datetime_column(header, series)
    if pd.api.types.is_bool_dtype(dtype):
        return _Column(series.to_numpy(dtype="float64", na_value=np.nan), "boolean")
    if pd.api.types.is_integer_dtype(dtype):
        return _integer_column(header, series)
    if pd.api.types.is_numeric_dtype(dtype):
        if pd.api.types.is_complex_dtype(dtype):
            raise _bad_column(header, "complex numbers")
        return _Column(series.to_numpy(dtype="float64", na_value=np.nan))
    if not (pd.api.types.is_string_dtype(dtype) or dtype == object):
        raise _bad_column(header, f"values of type {dtype}")
    values = series.to_numpy(dtype=object)
    kind = pd.api.types.infer_dtype(values, skipna=True)
    if kind == "date":
        return _date_column(values)
    if kind == "datetime":
        return _datetime_objects(header, values)
    if kind == "time":
        return _time_column(values)
    if kind in _NUMBER_KINDS:
        numbers = series.to_numpy(dtype="float64", na_value=np.nan)
        return _Column(numbers, "boolean" if kind == "boolean" else "plain")
    missing = pd.isna(values)
    if kind not in _TEXT_KINDS:  # str and bytes together are text too
        others = {type(v).__name__ for v in values[~missing] if not isinstance(v, (str, bytes))}
        if others:
            raise _bad_column(header, "values of type " + ", ".join(sorted(others)) + " among its text")
    if missing.any():
        values = values.copy()
        values[missing] = ""
    return _Column(np.ascontiguousarray(values))


def _bad_column(header, what, convert=True):
    advice = ("; a variable is numeric or text (convert it, for example with astype(float) "
              "or astype(str))") if convert else ""
    return BadColumn("BAD_COLUMN", 0, f"column {_core.quoted(str(header))} holds {what}{advice}")


def _strict_names(headers):
    problem = _core.strict_names_problem(headers, "names='auto'")
    if problem:
        raise BadName("BAD_NAME", 0, problem)
    return [(header, "") for header in headers]


def variable_names(headers, names, unnamed_index=()):
    """(variable name, label) for each column header.  The headers at the
    positions unnamed_index are the names this package gave index levels
    that had none: they are named after every other, so that a column keeps
    its name and such a level takes a numbered suffix (as the R package
    names row names); under strict names they have no label."""
    headers = [str(h) for h in headers]
    if names not in ("auto", "strict"):
        raise ValueError("names is 'auto' or 'strict'")
    ours = set(unnamed_index)
    order = [i for i in range(len(headers)) if i not in ours] + sorted(ours)
    given = [headers[i] for i in order[:len(headers) - len(ours)]]
    auto = _core.auto_names([headers[i] for i in order])
    if names == "strict":
        auto = _strict_names(given) + [(name, "") for name, _ in auto[len(given):]]
    pairs = [None] * len(headers)
    for position, pair in zip(order, auto):
        pairs[position] = pair
    return pairs


# ---- rows and index ----------------------------------------------------------

PathLike = Union[str, os.PathLike]
Columns = Optional[Union[str, Sequence[str]]]
IndexColumns = Optional[Union[str, int, Sequence[Union[str, int]]]]


def _whole_count(option: str, value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        extra = ""
        if option == "skiprows" and (callable(value) or pd.api.types.is_list_like(value)):
            extra = " (a list or a function of row numbers, as pandas.read_csv takes, is not supported)"
        raise TypeError(f"{option} is a whole number of rows, not {type(value).__name__}{extra}")
    if value < 0:
        raise ValueError(f"{option} is at least 0, not {value}")
    return int(value)


def row_range(nrows: Optional[int], skiprows: int) -> Tuple[int, int]:
    """(the first observation number to read, the rows to deliver or -1 for
    all).  skiprows counts observation numbers, so the first one is reached
    by number, without reading those before it."""
    first = _whole_count("skiprows", skiprows) + 1
    return first, -1 if nrows is None else _whole_count("nrows", nrows)


def _variable_for(variables: List[VariableInfo], key: str, member: str) -> str:
    """The variable named key (without regard to case), or else labelled key."""
    wanted = key.upper()
    for v in variables:
        if v.name.upper() == wanted:
            return v.name
    for v in variables:
        if v.label and v.label == key:
            return v.name
    raise ColumnNotFound(
        "COLUMN_NOT_FOUND",
        0,
        f"data set {member} has no variable named or labelled {_core.quoted(str(key))}",
    )


class _Index:
    """The columns that index_col asks for, each a variable name or a
    position among the columns read; applied to every frame read."""

    def __init__(self, library: "Library", member: str, index_col: IndexColumns):
        if index_col is None or index_col is False:
            keys: List[Union[str, int]] = []
        elif isinstance(index_col, (str, numbers.Integral)):
            keys = [index_col]
        else:
            keys = list(index_col)
        named = [k for k in keys if isinstance(k, str)]
        variables = library.describe(member).variables if named else []
        self.keys = [_variable_for(variables, k, member) if isinstance(k, str) else int(k) for k in keys]

    def columns_to_read(self, columns: Optional[List[str]]) -> Optional[List[str]]:
        """columns, with the index columns added when columns leaves them out."""
        if columns is None:
            return None
        chosen = {c.upper() for c in columns}
        return columns + [k for k in self.keys if isinstance(k, str) and k.upper() not in chosen]

    def apply(self, frame: pd.DataFrame, names: List[str]) -> pd.DataFrame:
        if not self.keys:
            return frame
        upper = [n.upper() for n in names]
        positions = []
        for key in self.keys:
            if isinstance(key, str):
                positions.append(upper.index(key.upper()))
            elif -len(names) <= key < len(names):
                positions.append(key % len(names))
            else:
                raise IndexError(f"index_col={key} is beyond the {len(names)} columns read")
        return frame.set_index([frame.columns[p] for p in positions])


def partition_typing(options: Dict[str, str]) -> _Typing:
    """The typing of a dask partition: as read(), but each partition keeps
    its own RangeIndex (a written index stays a column)."""
    return _Typing(options["label"], options["blank"], options["header"], False)


class Library:
    """The data sets of one library directory.

    ``Library(path)`` checks that the directory exists (else
    :class:`LibraryNotFound`).  Data-set names are 1 to 8 letters, digits or
    ``_`` with no leading digit, compared without case and shown in upper
    case.  Every failure raises a :class:`zuvio602.Error` subclass whose
    ``status`` names the condition.

    ``with Library(path) as lib:`` closes, at the end of the block, every
    :meth:`iter_chunks` reader of ``lib`` that is still open, so their data
    sets are free again; the library itself holds nothing else open and
    stays usable.

    Type mapping (docs/python.md): the variables' formats say what a
    number is; integers read as int64 (Int64 with missing values), booleans
    as bool (boolean), dates and date-times as datetime64[ns], times as
    datetime.time, categories as category, other numbers as float64 and
    text as str with its trailing blanks removed (bytes that are not UTF-8
    come back as surrogate escapes and are written back unchanged).  Writing
    records each of these in the format; missing text is written as blanks,
    which read back as missing (``blank="na"``) or "" (``blank="empty"``).

    Errors (each leaves the library unchanged): LibraryNotFound
    (ST_LIBRARY_DIR_ABSENT), MemberNotFound (ST_MEMBER_NOT_FOUND),
    MemberExists (MEMBER_EXISTS), MemberInUse (ST_MEMBER_IN_USE), BadName
    (BAD_NAME), BadLabel (BAD_LABEL), TooWide (ST_BAD_VARIABLE_LAYOUT),
    TooLong (TOO_LONG), BadColumn (BAD_COLUMN), ColumnNotFound (COLUMN_NOT_FOUND), DamagedMember
    (a damaged member file), Error (any other engine status).
    """

    def __init__(self, path: PathLike):
        self.path = os.path.abspath(os.fspath(path))
        _core.check_library(self.path)
        self._open_chunks: "weakref.WeakSet[Chunks]" = weakref.WeakSet()

    def __repr__(self) -> str:
        return f"Library({self.path!r})"

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def close(self) -> None:
        """Closes the chunk readers of this library that are still open."""
        for chunks in list(self._open_chunks):
            chunks.close()

    def members(self) -> List[str]:
        """The names of the library's data sets, sorted.  Temporary files
        left behind by interrupted writes are not among them (:meth:`check`
        reports them)."""
        return [name for name, kind in _core.members(self.path) if kind == "DATA"]

    def check(self, name: Optional[str] = None, clean: bool = False) -> List[Finding]:
        """What ``zuv check`` finds in the library (or in the data set
        ``name``), as a list of :class:`Finding`; empty when all is well.

        Every member's header is validated in full, and every data set's
        variables, observations and count of deleted observations are read.
        Temporary files left behind by interrupted writes are findings of
        kind ``"leftover"``.  ``clean``: deletes the leftovers that are safe
        to lose, exactly those that ``zuv check --clean`` deletes (a file cut
        before its header was complete, or one whose member is intact), each
        then a finding of kind ``"deleted"``."""
        member = None if name is None else member_name(name)
        return [Finding(*finding) for finding in _core.check(self.path, member, bool(clean))]

    def __contains__(self, name: str) -> bool:
        return member_name(name) in self.members()

    def describe(self, name: str) -> DataSetInfo:
        """The header and variables of a data set, as a :class:`DataSetInfo`."""
        member = member_name(name)
        return _info(member, _core.describe(self.path, member))

    def _reader(
        self, name: str, columns: Columns, include_deleted: bool, first: int = 1, last: int = 0
    ) -> Any:
        return _core.Reader(
            self.path, member_name(name), _column_list(columns), bool(include_deleted), first, last
        )

    def read(
        self,
        name: str,
        columns: Columns = None,
        include_deleted: bool = False,
        *,
        nrows: Optional[int] = None,
        skiprows: int = 0,
        index_col: IndexColumns = None,
        blank: str = "na",
        header: str = "names",
    ) -> pd.DataFrame:
        """The data set as a DataFrame, each column typed by its variable's
        format (docs/python.md has the mapping).

        ``columns``: variables to read, in that order, by name (compared
        without case) or label; all when None.  ``include_deleted``: deleted
        observations too, with a bool column ``"#deleted"`` that marks them.
        ``skiprows``: the number of observations to pass over at the start;
        the read begins at observation number ``skiprows + 1`` (reached by
        number, without reading those before it; deleted observations count
        among those passed over).  ``nrows``: at most this many rows.
        ``index_col``: a column (a variable name, compared without case, or
        a label; or a position among the columns read), or a list of them,
        to make the frame's index, as in pandas.read_csv; a column that
        ``columns`` leaves out is read for it.  Without it, variables that
        were written from a frame's index become the index again;
        ``index_col=False`` leaves them columns.  ``blank``: text of blanks
        alone reads as missing (``"na"``) or as ``""`` (``"empty"``).
        ``header``: columns headed by variable names (``"names"``) or, as
        ``zuv export --header labels``, by labels (``"labels"``).  ``attrs``
        holds ``"label"`` (the data set's) and, by column head, ``"names"``,
        ``"labels"`` and ``"formats"`` ("NAME w.d", "" for none)."""
        member = member_name(name)
        index = _Index(self, member, index_col)
        typing = self._typing(member, blank, header, index_col)
        variables, chunk = self._read_rows(
            member, index.columns_to_read(_column_list(columns)), include_deleted, nrows, skiprows
        )
        return index.apply(typing.frame(variables, *chunk), chunk[0])

    def read_numpy(
        self,
        name: str,
        columns: Columns = None,
        include_deleted: bool = False,
        *,
        nrows: Optional[int] = None,
        skiprows: int = 0,
    ) -> Dict[str, np.ndarray]:
        """The values as stored, as a dict of numpy arrays, one per variable
        (float64 or object arrays of str, without regard to formats), plus
        ``"#deleted"`` with include_deleted.  ``columns``,
        ``include_deleted``, ``skiprows`` and ``nrows`` as in :meth:`read`."""
        return numpy_of(*self._read_rows(name, columns, include_deleted, nrows, skiprows)[1])

    def _read_rows(
        self, name: str, columns: Columns, include_deleted: bool, nrows: Optional[int], skiprows: int
    ) -> Tuple[Any, ...]:
        """(the variables read, the chunk of the rows asked for)."""
        first, count = row_range(nrows, skiprows)
        reader = self._reader(name, columns, include_deleted, first)
        try:
            return reader.variables, reader.read(count)
        finally:
            reader.close()

    def _typing(self, member: str, blank: str, header: str, index_col: IndexColumns) -> "_Typing":
        return _Typing(self.describe(member).label, blank, header, index_col is None)

    def iter_chunks(
        self,
        name: str,
        rows: int = 100_000,
        columns: Columns = None,
        include_deleted: bool = False,
        *,
        nrows: Optional[int] = None,
        skiprows: int = 0,
        index_col: IndexColumns = None,
        blank: str = "na",
        header: str = "names",
    ) -> "Chunks":
        """The data set as DataFrames of at most ``rows`` rows each, for data
        sets larger than memory.  ``columns``, ``include_deleted``,
        ``skiprows``, ``nrows`` (the rows of all the chunks together),
        ``index_col``, ``blank`` and ``header`` as in :meth:`read`.

        The data set stays open until the iteration ends or the iterator is
        closed (``with lib.iter_chunks(...) as chunks:`` closes it at the end
        of the block, ``chunks.close()`` at once): meanwhile it cannot be
        replaced, renamed or removed (:class:`MemberInUse`)."""
        if _whole_count("rows", rows) < 1:
            raise ValueError("rows must be at least 1")
        member = member_name(name)
        index = _Index(self, member, index_col)
        typing = self._typing(member, blank, header, index_col)
        first, count = row_range(nrows, skiprows)
        reader = self._reader(
            member, index.columns_to_read(_column_list(columns)), include_deleted, first
        )
        chunks = Chunks(reader, rows, count, index, typing)
        self._open_chunks.add(chunks)
        return chunks

    def write(
        self,
        name: str,
        frame: Any,
        label: Optional[str] = None,
        replace: bool = False,
        names: str = "auto",
        max_width: Optional[int] = None,
        index: Optional[bool] = None,
        quiet: bool = False,
    ) -> None:
        """Writes the DataFrame as a new data set.

        ``label``: the data set's label, at most 40 bytes.  ``replace``:
        replace a data set of that name (else :class:`MemberExists`); the
        old one stays as it was if anything fails.  ``names``: ``"auto"``,
        as ``zuv import --names auto``, keeps a header that is a legal name
        and turns any other into one (ASCII letters, digits and _, at most 8,
        no leading digit; a numbered suffix where a later column would
        repeat a name), and keeps every header as its variable's label, cut
        to 40 bytes; ``"strict"`` refuses a header that is not a legal name
        (:class:`BadName`) and writes no labels.  With ``names="auto"``, a
        frame's ``attrs`` (as :meth:`read` fills them) give the data-set
        label when ``label`` is None, and each column's variable name and
        label.  Headers that the labels cannot bring back (longer than 40
        bytes, or the same as another in them) are named in one warning
        unless ``quiet``.  ``max_width``: cut text cells longer than that
        many bytes (UTF-8) to it, at a character boundary, with a warning
        that says how many cells were cut; the way out of :class:`TooWide`
        that its message suggests.  ``index``: the frame's index is written
        as variables of its own, marked as the index, when it is not the
        default RangeIndex (None), always (True) or never (False)."""
        member = member_name(name)
        if not isinstance(frame, pd.DataFrame):
            frame = pd.DataFrame(frame)
        if label is None and names == "auto":
            label = frame.attrs.get("label")
        label = _label_text(label)
        headers, series, levels = _columns_and_index(frame, index)
        unnamed_index = [i for i, (_, unnamed) in enumerate(levels) if unnamed]
        pairs = variable_names(headers, names, unnamed_index)
        if names == "auto":
            pairs = _names_from_attrs(frame.attrs, [str(h) for h in headers], pairs)
            note = _core.lost_headers_note([str(h) for h in headers])
            if note and not quiet:
                warnings.warn(note, stacklevel=2)
        formats = (frame.attrs.get("formats") or {}) if names == "auto" else {}
        columns = []
        for (variable, variable_label), header, values, level in zip(pairs, headers, series,
                                                                      levels):
            column = _as_read(_column_values(header, values), formats.get(str(header)))
            columns.append((variable, variable_label, column.values, column.kind, column.decimals,
                            column.ordered, level[0], level[1], column.iso_t, column.zone_z,
                            column.levels_lost))
        width = 0 if max_width is None else _whole_count("max_width", max_width)
        if max_width is not None and not 1 <= width <= _MAX_TEXT_WIDTH:
            raise ValueError(f"max_width is 1 to {_MAX_TEXT_WIDTH} bytes, not {width}")
        lost = [h for h, c in zip(headers, columns) if c[3] == "category" and c[-1]]
        columns = [c[:-1] for c in columns]
        cut = _core.write(self.path, member, label, bool(replace), columns, len(frame), width)
        if lost and not quiet:
            warnings.warn(
                f"{len(lost)} categorical column{'s' if len(lost) != 1 else ''} "
                "keep only the categories their values use, in sorted order: the first "
                f"{_core.quoted(str(lost[0]))}",
                stacklevel=2,
            )
        if cut:
            cells = sum(count for _, count in cut)
            where = ", ".join(f"{column} ({count})" for column, count in cut)
            warnings.warn(
                f"max_width={width} cut {cells} text cell{'s' if cells != 1 else ''} to "
                f"{width} bytes, in {len(cut)} column{'s' if len(cut) != 1 else ''}: {where}",
                stacklevel=2,
            )

    def remove(self, name: str) -> None:
        """Deletes a data set."""
        member = member_name(name)
        _core.remove(self.path, member)

    def rename(self, old: str, new: str) -> None:
        """Renames a data set; refuses a name that is taken (MemberExists)."""
        old_member, new_member = member_name(old), member_name(new)
        if old_member == new_member:
            raise BadName("BAD_NAME", 0, "the old and the new name are the same")
        _core.rename(self.path, old_member, new_member)


class Chunks:
    """The chunks of :meth:`Library.iter_chunks`: an iterator of DataFrames
    and a context manager.  The data set is open from the start until the
    last chunk has been read or :meth:`close` is called, whichever comes
    first."""

    def __init__(self, reader: Any, rows: int, count: int, index: _Index, typing: _Typing):
        self._reader = reader
        self._rows = rows
        self._left = count  # rows still to deliver, -1 for all
        self._index = index
        self._typing = typing
        self._variables = reader.variables

    def __iter__(self) -> "Chunks":
        return self

    def __next__(self) -> pd.DataFrame:
        if self._reader is None or self._reader.at_end or self._left == 0:
            self.close()
            raise StopIteration
        wanted = self._rows if self._left < 0 else min(self._rows, self._left)
        names, arrays, rows, deleted = self._reader.read(wanted)
        if rows == 0:
            self.close()
            raise StopIteration
        if self._left > 0:
            self._left -= rows
        frame = self._typing.frame(self._variables, names, arrays, rows, deleted)
        return self._index.apply(frame, names)

    def close(self) -> None:
        """Closes the data set at once (so it may be replaced right after);
        the iteration ends."""
        reader, self._reader = self._reader, None
        if reader is not None:
            reader.close()

    def __enter__(self) -> "Chunks":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()


def _is_default_index(index):
    return isinstance(index, pd.RangeIndex) and index.start == 0 and index.step == 1


def _columns_and_index(frame, index):
    """The headers and series to write, the index's first when it is
    written, and for each (its index level from 1 or 0, whether the level
    had no name)."""
    headers = list(frame.columns)
    series = [frame.iloc[:, i] for i in range(frame.shape[1])]
    levels = [(0, False)] * len(headers)
    if index is False or (index is None and _is_default_index(frame.index)):
        return headers, series, levels
    index_headers, index_series, index_levels = [], [], []
    for i, level_name in enumerate(frame.index.names):
        unnamed = level_name is None
        head = ("index" if frame.index.nlevels == 1 else f"level_{i}") if unnamed else level_name
        index_headers.append(head)
        index_series.append(pd.Series(frame.index.get_level_values(i), name=head))
        index_levels.append((i + 1, unnamed))
    return index_headers + headers, index_series + series, index_levels + levels


def _names_from_attrs(attrs, headers, pairs):
    """The (name, label) pairs with the variable names and labels that a
    read put in attrs, where they are given for a column, when the names
    stay legal and unique."""
    names = attrs.get("names") or {}
    labels = attrs.get("labels") or {}
    if not names and not labels:
        return pairs
    chosen = [(names.get(h, name), labels.get(h, label)) for h, (name, label) in zip(headers, pairs)]
    upper = [name.upper() for name, _ in chosen]
    if len(set(upper)) != len(upper) or any(_core.name_problem(name) for name, _ in chosen):
        chosen = [(name, labels.get(h, label)) for h, (name, label) in zip(headers, pairs)]
    return [(name, _label_text(label)) for name, label in chosen]


def read_range(
    path: str, name: str, columns: List[str], bounds: Tuple[int, int], where: Any,
    options: Dict[str, str],
) -> pd.DataFrame:
    """The live observations numbered first to last (bounds) as a frame, for
    a dask partition, typed as read() types them; options: the data set's
    label, blank and header.  A failure names where() it happened, since
    the library's path may be one that only the client sees."""
    first, last = bounds
    try:
        reader = _core.Reader(path, name, columns, False, first, last)
        try:
            return partition_typing(options).frame(reader.variables, *reader.read(-1))
        finally:
            reader.close()
    except Error as error:
        error.message += f" (on {where()})"
        raise
