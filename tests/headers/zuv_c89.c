/* zuv.h alone compiles as C89 (and so in any later C). */
#include "zuvio602/zuv.h"

int main(void) {
  return zuv_libversion_number() == ZUV_VERSION_NUMBER ? 0 : 1;
}
