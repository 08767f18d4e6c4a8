// error-texts: every error number of this build's architecture that has a text, one "N TEXT" line each, for
// the ports lane's comparison with the architecture's asm/errno.h.
#include "platform/error_text.h"

#include <cstdio>

int main() {
  // The kernel's error numbers end at 4095 (MAX_ERRNO).
  for (int e = 0; e <= 4095; ++e) {
    const std::string_view text = wirepeek::errorText(e);
    if (!text.empty()) std::printf("%d %.*s\n", e, static_cast<int>(text.size()), text.data());
  }
  return 0;
}
