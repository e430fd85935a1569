// Rename of a member, a library operation that needs the member-file layer:
// the member's header is rewritten with its new identity before its file is
// renamed (and written back as it was when the file keeps its name), so it
// sits above both.
#ifndef ZUVIO602_MEMBERFILE_MEMBER_RENAME_H
#define ZUVIO602_MEMBERFILE_MEMBER_RENAME_H

#include "memberfile/header.h"
#include "zuvio602/library_records.h"
#include "zuvio602/member_records.h"
#include "zuvio602/status.h"

namespace zuv {

// Engine-vector operation.
StatusCode member_rename(EngineInstance* instance, RenameRequest* request);

// First phase of a rename: the header of the member named `current` takes
// the identity of `renamed`, through an update open and close.  Once the open
// has succeeded, `*before` holds the header image as it read it (the header
// on disk may have changed from then on, even when the close fails);
// `*opened` tells whether it did.
StatusCode member_header_rename(EngineInstance* instance, const MemberIdentification* current,
                                const MemberIdentification* renamed, MemberFileHeader* before,
                                bool* opened);

}  // namespace zuv

#endif
