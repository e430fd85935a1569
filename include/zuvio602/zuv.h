/* zuv.h: the task-level C API of zuvio602 (C89 and later; a test checks it).
 *
 * A program opens a session (the engine and our host kit behind it), opens
 * libraries (directories of members) in it, and reads, writes and updates
 * data sets through opaque handles: it never fills an engine record, pads a
 * name or keeps an array alive.  Every function returns a zuv_status; after
 * a status other than ZUV_OK or ZUV_END, zuv_errmsg(handle) says why, with
 * the engine's and the system's reason.
 *
 * Handles are numbers checked on every call, not addresses: a NULL handle,
 * a handle of another kind and a handle used after its close all answer
 * ZUV_MISUSE, never a crash.  Closing a session closes what is still open
 * in it: a data set being written is abandoned (an earlier version of the
 * member stays as it was), data sets read or updated are closed with their
 * counts written, and the close answers ZUV_CLOSED_OPEN to say so.
 *
 * Threads: the engine is one per process and not reentrant, so every call
 * that reaches it is serialised on one lock (like SQLite's serialized mode);
 * any thread may call, on any session.  The setters and getters work on the
 * handle's own row and take no lock: one data set handle is used by one
 * thread at a time.
 *
 * Values: a numeric column holds an IEEE double (NaN is a missing value); a
 * text column holds bytes, blank-padded to its length.  Dates, date-times
 * and times are numbers on the host's date-time scale (days since
 * 1970-01-01 for DATE, seconds since 1970-01-01 00:00:00 UTC for DATETIME,
 * seconds since midnight for TIME), told apart by the column's format. */
#ifndef ZUVIO602_ZUV_H
#define ZUVIO602_ZUV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; zuv_libversion() is the library's. */
#define ZUV_VERSION "0.1.0"
#define ZUV_VERSION_NUMBER 1000 /* major * 1000000 + minor * 1000 + patch */
const char* zuv_libversion(void);
int zuv_libversion_number(void);

typedef int zuv_status;
#define ZUV_OK 0
#define ZUV_END 1          /* no further row or member; a row number past the last */
#define ZUV_MISUSE 2       /* a NULL or closed handle or argument, or a call out of order */
#define ZUV_NOT_FOUND 3    /* no such member, column or library directory */
#define ZUV_INVALID 4      /* a bad name, type, length, label, format or value */
#define ZUV_DELETED 5      /* the row asked for is deleted; it is current */
#define ZUV_EXISTS 6       /* the member already exists */
#define ZUV_IN_USE 7       /* the member is open elsewhere */
#define ZUV_DAMAGED 8      /* the member file is damaged */
#define ZUV_NO_MEMORY 9    /* memory ran out */
#define ZUV_FAILED 10      /* the engine, the host or the file system failed */
#define ZUV_CLOSED_OPEN 11 /* a session close closed data sets left open */

/* The message of the last failed call on the handle (a session, a library
 * or a data set); "" after a call that succeeded.  Valid until the next
 * call on the handle.  NULL: why this thread's last zuv_open failed.  Any
 * other value gets a fixed text. */
const char* zuv_errmsg(const void* handle);
/* The status's name, e.g. "ZUV_NOT_FOUND". */
const char* zuv_status_name(zuv_status status);

typedef struct zuv_session zuv_session;
typedef struct zuv_library zuv_library;
/* A data set open for reading, for writing (a new member) or for update. */
typedef struct zuv_dataset zuv_dataset;

/* ---- sessions and libraries ---------------------------------------------- */

/* Starts a session.  engine_path NULL: the engine the process runs already,
 * else the environment variable ZUV_ENGINE when set, else the engine
 * library beside the library that holds this API (or beside the program),
 * else the one of the installation it was built for.  Every session of a
 * process runs the same engine library: a session that names another file
 * than the one running is ZUV_MISUSE.  The engine is unloaded when the last
 * session closes. */
zuv_status zuv_open(const char* engine_path, zuv_session** session);
/* Closes what is still open in it (see above) and ends the session. */
zuv_status zuv_close(zuv_session* session);

/* The directory as a library; with create nonzero a directory that does not
 * exist is created, otherwise it is ZUV_NOT_FOUND. */
zuv_status zuv_library_open(zuv_session* session, const char* directory, int create,
                            zuv_library** library);
zuv_status zuv_library_close(zuv_library* library);

/* The data sets of the library, sorted by name: zuv_list reads them and
 * stores their number; zuv_list_name gives the one at index (from 0), valid
 * until the next zuv_list or the library's close. */
zuv_status zuv_list(zuv_library* library, int* count);
zuv_status zuv_list_name(zuv_library* library, int index, const char** name);
/* *exists becomes 1 or 0. */
zuv_status zuv_exists(zuv_library* library, const char* name, int* exists);
/* Remove and rename answer ZUV_IN_USE while a data set handle of this
 * process has the member open. */
zuv_status zuv_remove(zuv_library* library, const char* name);
zuv_status zuv_rename(zuv_library* library, const char* from, const char* to);

/* ---- columns -------------------------------------------------------------- */

#define ZUV_NUMERIC 1
#define ZUV_TEXT 2

typedef struct zuv_column {
  const char* name;   /* 1 to 8 letters, digits or _, not beginning with a digit */
  int type;           /* ZUV_NUMERIC or ZUV_TEXT */
  int length;         /* bytes: numeric 3 to 8 (0: 8), text 1 to 32767 */
  const char* label;  /* up to 40 bytes; NULL: none */
  const char* format; /* "DATE", "DATETIME", "TIME", a name with a width such
                         as "BEST12" or "F8.2"; NULL: none */
} zuv_column;

typedef struct zuv_info {
  int64_t rows;    /* deleted ones included */
  int64_t deleted; /* of them */
  int columns;
  int row_length; /* bytes of a stored row */
  double created; /* seconds since 1970-01-01 00:00:00 UTC */
  double modified;
  char label[41];
} zuv_info;

/* ---- data sets ------------------------------------------------------------ */

/* A new data set: its rows are written with the setters and zuv_append, and
 * only zuv_commit puts it in place of an earlier member of that name.
 * ZUV_IN_USE while a data set handle of this process has a member of that
 * name open: to read, to update, or to write a new one. */
zuv_status zuv_create(zuv_library* library, const char* name, const char* label,
                      const zuv_column* columns, int count, zuv_dataset** dataset);
/* An existing data set for reading, or for update (read, rewrite, delete,
 * append).  Both are ready for zuv_next and zuv_read_number at once. */
zuv_status zuv_read(zuv_library* library, const char* name, zuv_dataset** dataset);
zuv_status zuv_update(zuv_library* library, const char* name, zuv_dataset** dataset);
/* What zuv_read would find, without keeping the data set open. */
zuv_status zuv_describe(zuv_library* library, const char* name, zuv_info* info);

zuv_status zuv_info_of(zuv_dataset* dataset, zuv_info* info);
/* Column `index` (from 0); its texts stay valid until the close. */
zuv_status zuv_column_at(zuv_dataset* dataset, int index, zuv_column* column);
zuv_status zuv_column_index(zuv_dataset* dataset, const char* name, int* index);

/* The row being built (writer) or the current row (updater).  A column not
 * set since the last append is missing (numbers) or blank (texts).  Text
 * longer than the column is ZUV_INVALID; length -1 reads up to a NUL. */
zuv_status zuv_set_double(zuv_dataset* dataset, int column, double value);
zuv_status zuv_set_text(zuv_dataset* dataset, int column, const char* text, ptrdiff_t length);
zuv_status zuv_set_missing(zuv_dataset* dataset, int column);
/* A run of numeric columns in one call: values[i] is column first + i, for
 * count (1 or more) columns; the quick way to fill a row of numbers. */
zuv_status zuv_set_doubles(zuv_dataset* dataset, int first, int count, const double* values);
zuv_status zuv_append(zuv_dataset* dataset);
/* A block of rows in one call: `rows` rows of the count numeric columns
 * from first, row after row in values (rows * count doubles).  The other
 * columns of each row hold what the setters gave them before the call.  Up
 * to a failure, the rows before it are appended. */
zuv_status zuv_append_doubles(zuv_dataset* dataset, int first, int count, const double* values,
                              int64_t rows);

/* Reading: zuv_next goes forwards over the live rows (ZUV_END after the
 * last); zuv_read_number reads row `number` (from 1; ZUV_DELETED for a
 * deleted one, ZUV_END past the last); zuv_read_locator reads the row whose
 * locator zuv_locate gave.  The row read becomes current. */
typedef int64_t zuv_locator;
zuv_status zuv_next(zuv_dataset* dataset);
zuv_status zuv_read_number(zuv_dataset* dataset, int64_t number);
zuv_status zuv_read_locator(zuv_dataset* dataset, zuv_locator locator);
zuv_status zuv_locate(zuv_dataset* dataset, zuv_locator* locator);
zuv_status zuv_row_number(zuv_dataset* dataset, int64_t* number);

/* Values of the current row.  A text is NUL-terminated without its trailing
 * blanks and valid until the next read of the data set. */
zuv_status zuv_get_double(zuv_dataset* dataset, int column, double* value);
zuv_status zuv_get_text(zuv_dataset* dataset, int column, const char** text);
/* Columns first to first + count - 1, all numeric, into values[0 ...]. */
zuv_status zuv_get_doubles(zuv_dataset* dataset, int first, int count, double* values);
/* Reads on with zuv_next for up to `rows` rows and puts the count numeric
 * columns from first of each into values, row after row; *read says how
 * many rows it read.  ZUV_OK when it read any (fewer than asked at the end),
 * ZUV_END when none was left.  The last row read is current; a block cut
 * short by the end leaves none current.
 *
 * The engine is held for a whole block, so that its rows cost about what
 * the engine's own calls do: a few thousand rows a block keep the other
 * threads' waits short. */
zuv_status zuv_next_doubles(zuv_dataset* dataset, int first, int count, double* values,
                            int64_t rows, int64_t* read);

/* Update: writes the current row back with the values set since it was
 * read, or marks it deleted. */
zuv_status zuv_rewrite(zuv_dataset* dataset);
zuv_status zuv_delete(zuv_dataset* dataset);

/* Writer: puts the new data set in place (its handle is closed even when
 * that fails), or abandons it.  Reader, updater: zuv_close_dataset closes
 * (an updater writes its counts); for a writer it abandons. */
zuv_status zuv_commit(zuv_dataset* dataset);
zuv_status zuv_close_dataset(zuv_dataset* dataset);

#ifdef __cplusplus
}
#endif

#endif
