// Built with ThreadSanitizer on its own: failing opens on two threads record
// and read the open error at the same time. With one process-wide text this
// is a data race (and a thread can read the other's message); per thread it
// is neither.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/core.h"
#include "orvi.h"

int main() {
  std::atomic<int> wrong{0};
  auto fail_opens = [&](int code, const char *what) {
    for (int i = 0; i < 20000; ++i) {
      set_open_err(code, what, 0);
      if (orvi_last_open_error_code() != code || std::strcmp(orvi_last_open_error(), what) != 0) ++wrong;
    }
  };
  std::thread a(fail_opens, ORVI_ERR_OPEN, "probe failed");
  std::thread b(fail_opens, ORVI_ERR_INVALID, "no path or URL given");
  a.join();
  b.join();
  if (wrong) std::fprintf(stderr, "%d reads saw the other thread's open error\n", wrong.load());
  return wrong ? 1 : 0;
}
