/* A small complete host of the zuvio602 engine in C, on our host kit.
 *
 * It creates a host, loads the engine library, assigns a library (creating
 * its directory if needed), writes a data set POINTS of two variables (LABEL,
 * 8 characters; VALUE, a number) with three observations, reads it back and
 * prints it.
 *
 *   embed LIBRARY_DIRECTORY [ENGINE_LIBRARY]
 *
 * The engine library defaults to libzuvio602.so (zuvio602.dll) beside this
 * program.  Every engine call goes through a slot of the engine vector. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hostkit/zuvhost.h"

#if defined(_WIN32)
/* Must stay a string literal: engine_beside takes its size, terminator included, with sizeof. */
#define ENGINE_FILE "zuvio602.dll"
#else
#define ENGINE_FILE "libzuvio602.so"
#endif

/* The cast turns off type checking, so each use must pair the slot number with that slot's own
   function type. The slot is not tested for null before the call. */
#define SLOT(engine, type, number) ((type)(engine)->vector[number])

/* Exactly eight characters with no terminator, so it is copied by count and must not be passed to
   string functions. */
static const char kLibref[8] = {'E', 'X', 'A', 'M', 'P', 'L', 'E', ' '};

/* Numbers are IEEE doubles stored little-endian; text is blank-padded. */
static void put_number(unsigned char* at, double value) {
  /* Going through bytes lets the target sit at an unaligned position within an observation. */
  unsigned char bytes[8];
  int i;
  memcpy(bytes, &value, 8); /* the host is little-endian, as the format */
  for (i = 0; i < 8; ++i) at[i] = bytes[i];
}

/* The reverse of put_number; copying instead of casting the pointer keeps unaligned reads valid. */
static double get_number(const unsigned char* at) {
  double value;
  memcpy(&value, at, 8);
  return value;
}

/* Fills a fixed-width field without a terminator. With width 8, "unit" becomes four letters and
   four blanks; longer text is cut to the width. */
static void put_text(unsigned char* at, const char* text, size_t width) {
  size_t length = strlen(text);
  if (length > width) length = width;
  memset(at, ' ', width);
  memcpy(at, text, length);
}

/* Returns 1 unless is_failure holds, so warnings pass and callers can chain steps with &&. On
   failure it prints the status and the host's messages, then returns 0. */
static int check(StatusCode status, const char* what, ZuvHost* host) {
  int32_t i;
  if (!is_failure(status)) return 1;
  fprintf(stderr, "embed: %s failed with status 0x%08x\n", what, (unsigned)status);
  for (i = 0; i < zuvhost_message_count(host); ++i) {
    fprintf(stderr, "embed: %s\n", zuvhost_message_text(host, i));
  }
  return 0;
}

/* The name is copied without a length check, so it must fit the name field. The field is
   blank-padded while name_length keeps the unpadded length: "POINTS" gives 6. */
static void name_member(MemberIdentification* id, const char* name) {
  memset(id, 0, sizeof *id);
  memcpy(id->libref, kLibref, 8);
  memset(id->name, ' ', sizeof id->name);
  memcpy(id->name, name, strlen(name));
  id->name_length = (int16_t)strlen(name);
  memcpy(id->member_type, "DATA    ", 8);
}

/* The name may have at most 8 characters, as nothing here cuts it. The position stays 0 at this
   point; write_points uses it only after the descriptors have been written. */
static void describe_variable(VariableRecord* record, const char* name, int type, int length) {
  memset(record, 0, sizeof *record);
  memcpy(record->tag, "NAME", 4);
  memset(record->name, ' ', 8);
  memcpy(record->name, name, strlen(name));
  memset(record->label, ' ', sizeof record->label);
  memset(record->format_name, ' ', 8);
  memset(record->input_format_name, ' ', 8);
  record->type = (uint8_t)type;
  record->length = (int16_t)length;
}

static int write_points(const ZuvEngine* engine, ZuvHost* host) {
  static const char* const labels[] = {"origin", "unit", "far"};
  static const double values[] = {0.0, 1.0, 1234.5};
  OpenMemberRecord record;
  OpenRequest request;
  VariableRecord variables[2];
  VariableRecord* pointers[2] = {&variables[0], &variables[1]};
  /* The sum of the two variable lengths, 16, which must be kept in step with the lengths given to
     describe_variable. */
  int32_t length_sum = 8 + 8;
  int i;

  memset(&record, 0, sizeof record);
  memset(&request, 0, sizeof request);
  name_member(&request.member_id, "POINTS");
  request.open_flags = OPEN_OUTPUT;
  memcpy(request.label, "Three points", 12);
  request.label_length = 12;
  if (!check(
          SLOT(engine, DatasetOpenFn, SLOT_DATASET_OPEN)(zuvhost_instance(host), &record, &request),
          "open for output", host)) {
    return 0;
  }
  /* Type 2 marks the character variable and type 1 the numeric one. */
  describe_variable(&variables[0], "LABEL", 2, 8);
  describe_variable(&variables[1], "VALUE", 1, 8);
  /* The order matters: the descriptors define the observation's layout, and the buffer must exist
     before the loop stores values in it. If either step fails, the data set is already open and
     has to be closed. */
  if (!check(SLOT(engine, DescriptorsWriteFn, SLOT_DESCRIPTORS_WRITE)(&record, pointers, 2,
                                                                      &length_sum),
             "write descriptors", host) ||
      !check(SLOT(engine, ObservationBufferAllocateFn, SLOT_OBSERVATION_BUFFER_ALLOCATE)(&record),
             "allocate the observation buffer", host)) {
    SLOT(engine, DatasetCloseFn, SLOT_DATASET_CLOSE)(&record, CLOSE_DELETE);
    return 0;
  }
  for (i = 0; i < 3; ++i) {
    ObservationRequest append;
    /* Values are built in place in the record's own buffer, at the positions held in the
       descriptors; the append request carries just the record. */
    unsigned char* observation = (unsigned char*)record.obs_buffer;
    put_text(observation + variables[0].position, labels[i], 8);
    put_number(observation + variables[1].position, values[i]);
    memset(&append, 0, sizeof append);
    append.open_member = &record;
    if (!check(SLOT(engine, ObservationAppendFn, SLOT_OBSERVATION_APPEND)(&append), "append",
               host)) {
      SLOT(engine, DatasetCloseFn, SLOT_DATASET_CLOSE)(&record, CLOSE_DELETE); /* abandon */
      return 0;
    }
  }
  /* Only this close puts the new member in place. */
  return check(SLOT(engine, DatasetCloseFn, SLOT_DATASET_CLOSE)(&record, 0), "close", host);
}

static int read_points(const ZuvEngine* engine, ZuvHost* host) {
  OpenMemberRecord record;
  OpenRequest request;
  VariableSummary summaries[2];
  /* Filled by the descriptors read with pointers to records the engine releases, so they are not
     freed here. Both arrays stay in scope until the data set is closed. */
  VariableRecord* variables[2] = {NULL, NULL};
  int32_t record_length = 0;
  StatusCode status;
  int ok = 1;

  memset(&record, 0, sizeof record);
  memset(&request, 0, sizeof request);
  name_member(&request.member_id, "POINTS");
  request.open_flags = OPEN_INPUT;
  if (!check(
          SLOT(engine, DatasetOpenFn, SLOT_DATASET_OPEN)(zuvhost_instance(host), &record, &request),
          "open for input", host)) {
    return 0;
  }
  /* The precision bounds the print to label_length characters, so the label needs no terminator. */
  printf("data set POINTS, label \"%.*s\", %d variables\n", record.label_length, record.label,
         (int)record.variable_count);
  /* The descriptors read stores one entry per variable, so a larger count would overrun the
     two-element arrays above. */
  if (record.variable_count != 2) {
    fprintf(stderr, "embed: expected 2 variables\n");
    SLOT(engine, DatasetCloseFn, SLOT_DATASET_CLOSE)(&record, 0);
    return 0;
  }
  /* The descriptors come first: the engine reads them from where open left off. */
  ok = check(SLOT(engine, DescriptorsReadFn, SLOT_DESCRIPTORS_READ)(&record, summaries, variables),
             "read descriptors", host) &&
       check(SLOT(engine, ObservationsBeginFn, SLOT_OBSERVATIONS_BEGIN)(&record, &record_length),
             "begin reading", host);
  /* Skipped when a preparing step failed, yet the close below still runs. End of data leaves ok at
     1. */
  while (ok) {
    ObservationRequest read;
    const unsigned char* observation;
    memset(&read, 0, sizeof read);
    read.open_member = &record;
    read.request_kind = READ_NEXT;
    read.flags = PASS_DELETED_FORWARD;
    status = SLOT(engine, ObservationReadFn, SLOT_OBSERVATION_READ)(&read);
    /* Tested before the ST_OK comparison, which would otherwise report the normal end of the data
       as an error. */
    if (same_status(status, ST_EOF)) break;
    if (status != ST_OK) { /* a short record is no failure, but no observation either */
      fprintf(stderr, "embed: read answered status 0x%08x\n", (unsigned)status);
      ok = 0;
      break;
    }
    /* The observation is taken from the request that was just answered, at the positions the
       engine's descriptors give. */
    observation = (const unsigned char*)read.buffer;
    printf("%d: %.8s %g\n", (int)read.number, (const char*)observation + variables[0]->position,
           get_number(observation + variables[1]->position));
  }
  /* The close stands on the left of && so that it runs even when ok is 0; swapped, a failed read
     would leave the data set open. */
  return check(SLOT(engine, DatasetCloseFn, SLOT_DATASET_CLOSE)(&record, 0), "close", host) && ok;
}

/* Replaces the program's file name with ENGINE_FILE, keeping the separator: for "bin/embed" the
   length is 4, giving "bin/" plus the engine's name. Without a separator the result is the bare
   file name. The caller frees it; null means the allocation failed. */
static char* engine_beside(const char* program) {
  const char* cut = strrchr(program, '/');
  const char* back = strrchr(program, '\\');
  size_t length;
  char* path;
  /* With both kinds of separator present, the later one ends the directory. */
  if (back != NULL && (cut == NULL || back > cut)) cut = back;
  length = cut == NULL ? 0 : (size_t)(cut - program + 1);
  path = (char*)malloc(length + sizeof ENGINE_FILE);
  if (path == NULL) return NULL;
  memcpy(path, program, length);
  memcpy(path + length, ENGINE_FILE, sizeof ENGINE_FILE);
  return path;
}

int main(int argc, char** argv) {
  ZuvHost* host;
  ZuvEngine engine;
  LibraryRecord library;
  const char* directory;
  int32_t length = -1;
  uint32_t flags = 0;
  char* engine_path;
  int ok;

  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: embed LIBRARY_DIRECTORY [ENGINE_LIBRARY]\n");
    return 2;
  }
  /* Stays null when the engine is named on the command line, which free accepts later. */
  engine_path = argc == 3 ? NULL : engine_beside(argv[0]);
  host = zuvhost_create();
  zuvhost_set_option(host, "ZUV_V604_WRITE", "1"); /* this program creates a member */
  /* A failed load leaves no engine to unload, but the error text must be read before the host is
     destroyed. */
  if (zuvhost_load_engine(host, argc == 3 ? argv[2] : engine_path, &engine) != 0) {
    fprintf(stderr, "embed: %s\n", zuvhost_last_error(host));
    zuvhost_destroy(host);
    free(engine_path);
    return 1;
  }
  /* Precisions limit both prints to the width of fixed fields. */
  printf("engine %.12s version %.6s\n", engine.module->name, engine.image->version);

  memset(&library, 0, sizeof library);
  memcpy(library.libref, kLibref, 8);
  directory = argv[1];
  /* A directory that does not exist yet is a warning; prepare creates it. */
  ok = check(SLOT(&engine, LibrefAssignFn, SLOT_LIBREF_ASSIGN)(NULL, &library, NULL, &directory,
                                                               &length, NULL, &flags),
             "assign", host) &&
       check(SLOT(&engine, LibraryPrepareFn, SLOT_LIBRARY_PREPARE)(NULL, &library, 1),
             "prepare the library", host) &&
       write_points(&engine, host) && read_points(&engine, host);
  /* Runs after success and failure alike. It must precede the unload because it calls into the
     engine, and the host is destroyed last. */
  SLOT(&engine, LibrefClearFn, SLOT_LIBREF_CLEAR)(NULL, &library);

  zuvhost_unload_engine(&engine);
  zuvhost_destroy(host);
  free(engine_path);
  if (ok) printf("all done\n");
  /* Exit status 1 means a failed load or step; 2 is kept for wrong usage. */
  return ok ? 0 : 1;
}
