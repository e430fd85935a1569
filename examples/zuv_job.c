/* The task API of zuv.h: create a data set of three columns, append 100,000
 * rows, read row 50,000, scan, rewrite one row, delete one, list the
 * library.  zuv_job LIBRARY_DIRECTORY */
#include <stdio.h>

#include "zuvio602/zuv.h"

/* Needs a local named status and returns 1 from the enclosing function on failure, so a failed
   step skips every later call, zuv_close included. The handle is evaluated only after the call has
   failed. */
#define CHECK(call, handle)                                 \
  if ((status = (call)) != ZUV_OK) {                        \
    fprintf(stderr, "%s: %s\n", #call, zuv_errmsg(handle)); \
    return 1;                                               \
  }

int main(int argc, char** argv) {
  static const zuv_column columns[] = {{"ID", ZUV_NUMERIC, 8, "Row", NULL},
                                       {"NAME", ZUV_TEXT, 12, NULL, NULL},
                                       {"WHEN", ZUV_NUMERIC, 8, NULL, "DATE"}};
  zuv_session* session;
  zuv_library* library;
  zuv_dataset* rows;
  zuv_status status;
  const char* name;
  /* The ids 1 to 100000 add up to 5000050000, too large for a 32-bit int but exact in a double. */
  double id, sum = 0;
  int i, count;
  if (argc != 2) return 2;
  CHECK(zuv_open(NULL, &session), NULL);
  CHECK(zuv_library_open(session, argv[1], 1, &library), session);
  CHECK(zuv_create(library, "ROWS", "A job", columns, 3, &rows), library);
  for (i = 1; i <= 100000; ++i) {
    CHECK(zuv_set_double(rows, 0, i), rows);
    /* Even i stores "even", so row 50000 reads back as "even" below. */
    CHECK(zuv_set_text(rows, 1, i % 2 ? "odd" : "even", -1), rows);
    CHECK(zuv_set_double(rows, 2, 20000 + i % 365), rows);
    CHECK(zuv_append(rows), rows);
  }
  /* Errors are asked of session here, not of rows, which the next call sets anew. */
  CHECK(zuv_commit(rows), session);
  CHECK(zuv_update(library, "ROWS", &rows), library);
  CHECK(zuv_read_number(rows, 50000), rows);
  CHECK(zuv_get_text(rows, 1, &name), rows);
  printf("row 50000 was %s\n", name);
  CHECK(zuv_set_text(rows, 1, "middle", -1), rows);
  CHECK(zuv_rewrite(rows), rows);
  CHECK(zuv_read_number(rows, 7), rows);
  CHECK(zuv_delete(rows), rows);
  CHECK(zuv_close_dataset(rows), session);
  CHECK(zuv_read(library, "ROWS", &rows), library);
  for (count = 0; (status = zuv_next(rows)) == ZUV_OK; ++count) {
    CHECK(zuv_get_double(rows, 0, &id), rows);
    sum += id;
  }
  /* The loop stops on any status but ZUV_OK; only ZUV_END means the scan was complete. */
  if (status != ZUV_END) return 1;
  CHECK(zuv_close_dataset(rows), session);
  /* With row 7 left out of the scan, this prints 99999 rows and 5000050000 - 7 = 5000049993. */
  printf("%d rows, sum %.0f\n", count, sum);
  /* Reuses count, which now holds the number of members. */
  CHECK(zuv_list(library, &count), library);
  for (i = 0; i < count; ++i) {
    CHECK(zuv_list_name(library, i, &name), library);
    printf("member %s\n", name);
  }
  return zuv_close(session) == ZUV_OK ? 0 : 1;
}
