/* The engine's headers and the host kit's need C11: fixed-width integers,
 * inline helpers and the layout checks (_Static_assert). */
#include "hostkit/zuvhost.h"
#include "zuvio602/zuvio602.h"

int main(void) {
  return same_status(ST_OK, ST_OK) ? 0 : 1;
}
