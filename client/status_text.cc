// The table of status codes with their names and meanings as the tool shows
// them.  docs/status-codes.md gives the same table to readers.
#include "client/status_text.h"

#include <cstdio>
#include <iterator>

namespace zuvclient {

namespace {

// Turns engine status codes into words for messages. One constant table pairs each code with its
// name and meaning, and the functions below read it without changing it, so they share no mutable
// state and need no order of calls. A code goes through find_status to its row, status_tag joins
// the row's name to the hexadecimal value, and describe_status puts the meaning in front. A code
// without a row still gets a text, built from its class and its number.
const StatusText kStatusTexts[] = {
    {ST_OK, "ST_OK", "success"},
    {ST_EOF, "ST_EOF", "end of data"},
    {ST_LIST_OPENED, "ST_LIST_OPENED", "a listing of the library was opened"},
    {ST_HASH_MEMBER, "ST_HASH_MEMBER", "the listing delivered a member whose name begins with '#'"},
    {ST_BOF, "ST_BOF", "no observation returned: the data set was not positioned"},
    {ST_BOF_DELETED, "ST_BOF_DELETED",
     "no observation returned: every observation down to the first is deleted"},
    {ST_LIBRARY_DIR_ABSENT, "ST_LIBRARY_DIR_ABSENT", "the library directory does not exist"},
    {ST_MEMBER_ABSENT, "ST_MEMBER_ABSENT", "the member file does not exist"},
    {ST_SHORT_READ, "ST_SHORT_READ", "the member file ends in the middle of a record"},
    {ST_UNEXPECTED_EOF, "ST_UNEXPECTED_EOF",
     "the member file ends early: its data set is truncated"},
    {ST_NO_MEMORY, "ST_NO_MEMORY", "the host ran out of memory"},
    {ST_UNSUPPORTED_REQUEST, "ST_UNSUPPORTED_REQUEST", "the engine does not answer this request"},
    {ST_NULL_ARGUMENT, "ST_NULL_ARGUMENT", "a record or request the call needs is missing (NULL)"},
    {ST_RECORD_OPEN, "ST_RECORD_OPEN", "the record already holds an open data set"},
    {ST_DIRECTORY_FAILED, "ST_DIRECTORY_FAILED",
     "the library directory could not be created or listed"},
    {ST_REOPEN_FAILED, "ST_REOPEN_FAILED", "the member file could not be opened again"},
    {ST_FILE_OP_FAILED, "ST_FILE_OP_FAILED",
     "the host could not delete, rename or reopen the member file"},
    {ST_NO_CURRENT, "ST_NO_CURRENT", "there is no current observation"},
    {ST_UPDATE_NOT_ENABLED, "ST_UPDATE_NOT_ENABLED",
     "updates are not enabled: the option ZUV_V604_WRITE is not set"},
    {ST_CREATE_NOT_ENABLED, "ST_CREATE_NOT_ENABLED",
     "creating members is not enabled: the option ZUV_V604_WRITE is not set"},
    {ST_MEMBER_NAME_MISMATCH, "ST_MEMBER_NAME_MISMATCH",
     "the member file's header carries another member's name"},
    {ST_CLOCK_SKEW, "ST_CLOCK_SKEW",
     "the member was created more than three hours in the future of this computer's clock"},
    {ST_RENAME_FAILED, "ST_RENAME_FAILED",
     "the new version of the member could not be put in place of the old one"},
    {ST_LIBREF_NOT_ASSIGNED, "ST_LIBREF_NOT_ASSIGNED", "no library is assigned"},
    {ST_LIBREF_NOT_FOUND, "ST_LIBREF_NOT_FOUND", "no library is assigned under this reference"},
    {ST_MEMBER_NOT_FOUND, "ST_MEMBER_NOT_FOUND", "the member does not exist or cannot be opened"},
    {ST_UNKNOWN_EXTENSION, "ST_UNKNOWN_EXTENSION", "a file extension of no member type"},
    {ST_BAD_OPEN_MODE, "ST_BAD_OPEN_MODE", "the open asked for no valid mode"},
    {ST_MEMBER_IN_USE, "ST_MEMBER_IN_USE", "the member is already open in a conflicting mode"},
    {ST_NOT_MEMBER_FILE, "ST_NOT_MEMBER_FILE",
     "the file is not a member file: its header is missing or does not begin with the file "
     "identifier"},
    {ST_BAD_OBS_NUMBER, "ST_BAD_OBS_NUMBER", "no observation has this number"},
    {ST_NAME_GENERATION_FAILED, "ST_NAME_GENERATION_FAILED",
     "the host could not generate a member name"},
    {ST_REOPEN_FOR_OUTPUT, "ST_REOPEN_FOR_OUTPUT", "a member cannot be reopened for output"},
    {ST_BAD_VARIABLE_LAYOUT, "ST_BAD_VARIABLE_LAYOUT",
     "the variables do not fit the record: too many, a record over 32767 bytes, or a layout "
     "that does not add up"},
    {ST_BAD_MEMBER_NAME, "ST_BAD_MEMBER_NAME",
     "the member name could not be listed as it is: it has more than 8 characters, a full "
     "stop, or lower-case letters"},
    {ST_OBS_DELETED, "ST_OBS_DELETED", "the observation is marked deleted"},
    {ST_CREATE_FAILED, "ST_CREATE_FAILED", "the host could not create the member file"},
    {ST_IO_ERROR, "ST_IO_ERROR", "reading, writing or positioning the member file failed"},
    {ST_HEADER_CHECK_FAILED, "ST_HEADER_CHECK_FAILED",
     "the check value of the member file's header does not match: the header was changed, or "
     "sealed under another key"},
};

// The cast gives %x the unsigned int it expects, so a code with the top bit set prints as eight
// digits and not as a negative number. The longest result is "0x" plus eight digits plus the
// terminator, 11 bytes of the 16. Code 26 gives "0x0000001a".
std::string hex(StatusCode code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

}  // namespace

// Returns a copy in table order, which the caller may sort or filter freely. The name and meaning
// pointers in it refer to string literals and so outlive the vector.
std::vector<StatusText> known_statuses() {
  return std::vector<StatusText>(std::begin(kStatusTexts), std::end(kStatusTexts));
}

// The result points into the static table, so it stays valid and must not be freed. Callers have
// to test for null.
const StatusText* find_status(StatusCode code) {
  // An exact match goes first, so that a code with its own row is never answered by an earlier row
  // that differs from it only in the class bits.
  for (const StatusText& entry : kStatusTexts) {
    if (entry.code == code) return &entry;
  }
  // Here the class bits no longer count, and the first matching row in table order wins. The row's
  // code may therefore differ from the one asked for.
  for (const StatusText& entry : kStatusTexts) {
    if (same_status(entry.code, code)) return &entry;
  }
  return nullptr;
}

std::string describe_status(StatusCode code) {
  const StatusText* entry = find_status(code);
  if (entry == nullptr) {
    // No meaning is known here, so the class of the code alone picks the wording.
    return std::string(is_failure(code) ? "a failure" : "a condition") +
           " that the engine does not define, probably passed on from the host (status " +
           hex(code) + ")";
  }
  // The tag gets the caller's code, not entry->code, so the number shown keeps the class bits that
  // were really returned.
  return std::string(entry->meaning) + " (" + status_tag(code) + ")";
}

std::string status_tag(StatusCode code) {
  const StatusText* entry = find_status(code);
  // Without a row the word "status" stands in for the name: "status, 0x0000001a" if 26 had none.
  // The std::string around the choice is needed because two C strings cannot be joined with +.
  return std::string(entry != nullptr ? entry->name : "status") + ", " + hex(code);
}

}  // namespace zuvclient
