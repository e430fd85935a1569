// The failures of file and directory operations that a user can act on, in
// words that say what to do about them: a full device, the file-size limit
// (which the system's own words call only "File too large"), a quota, a
// permission, a read-only file system, a device error.  Other failures (a
// file that is not there, one that exists already) have no such words.
#include <errno.h>

#include "hostkit/platform.h"
#include "hostkit/zuvhost.h"

namespace zuvhost::platform {

FailureReason reason_of_errno(int error) {
  switch (error) {
    case ENOSPC:
      return FailureReason::kNoSpace;
    case EFBIG:
      return FailureReason::kFileSizeLimit;
#ifdef EDQUOT
    case EDQUOT:
      return FailureReason::kQuota;
#endif
    case EACCES:
    case EPERM:
      return FailureReason::kPermission;
    case EROFS:
      return FailureReason::kReadOnly;
    case EIO:
      return FailureReason::kDeviceError;
    default:
      return FailureReason::kNone;
  }
}

const char* reason_text(FailureReason reason) {
  switch (reason) {
    case FailureReason::kNoSpace:
      return "no space is left on the device";
    case FailureReason::kFileSizeLimit:
      return "a file reached the size limit that ulimit -f sets for this process";
    case FailureReason::kQuota:
      return "the disk quota is used up";
    case FailureReason::kPermission:
      return "permission denied";
    case FailureReason::kReadOnly:
      return "the file system is read-only";
    case FailureReason::kDeviceError:
      return "the device reported an input/output error";
    case FailureReason::kNone:
      break;
  }
  return "";
}

}  // namespace zuvhost::platform

extern "C" const char* zuvhost_system_error_reason(int32_t code) {
  return zuvhost::platform::reason_text(zuvhost::platform::reason_of_system_error(code));
}

extern "C" const char* zuvhost_errno_reason(int error) {
  return zuvhost::platform::reason_text(zuvhost::platform::reason_of_errno(error));
}
