/* The public header on its own, as C11: it must compile cleanly (with its
 * layout assertions) and link against the shared library. */
#include "orvi.h"

#include <string.h>

int main(void) {
  orvi_backend b;
  memset(&b, 0, sizeof b);
  b.abi = 1;
  return strcmp(orvi_version(), "1.2.0") == 0 && orvi_is_closed(NULL) == 1 ? 0 : 1;
}
