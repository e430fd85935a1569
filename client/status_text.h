// Readable names and meanings of the engine's status codes, so that no
// message of the tool shows a bare hexadecimal number.
#ifndef ZUVIO602_CLIENT_STATUS_TEXT_H
#define ZUVIO602_CLIENT_STATUS_TEXT_H

#include <string>
#include <vector>

#include "zuvio602/status.h"

namespace zuvclient {

struct StatusText {
  StatusCode code;
  const char* name;
  const char* meaning;
};

// Every code the engine defines, in the order of the tables.
std::vector<StatusText> known_statuses();
// The entry of a code (compared without the class bits), or null.
const StatusText* find_status(StatusCode code);
// "meaning (ST_NAME, 0x80403825)", or a sentence for a code the engine does
// not define.
std::string describe_status(StatusCode code);
// "ST_NAME, 0x80403825" alone.
std::string status_tag(StatusCode code);

}  // namespace zuvclient

#endif
