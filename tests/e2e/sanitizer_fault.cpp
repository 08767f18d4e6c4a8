// sanitizer-fault: a program with the faults the sanitizers are there to find, one chosen by its
// argument, for the end-to-end check that such a fault in the command would fail the tests.
//
//   sanitizer-fault heap-overflow | use-after-free | leak | signed-overflow | none

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Read through a volatile so that the compiler sees no fault and keeps the code as written.
volatile int gIndex = 16;
volatile int gBig = std::numeric_limits<int>::max();

// The leak: the only pointer to the block lives in this frame, which is gone once it returns. Any
// copy left behind in a dead stack slot or a scratch register would look to LeakSanitizer like a
// live reference, hence the scrub right after.
[[gnu::noinline]] void leakBlock() {
  char* volatile p = new char[64];
  p[0] = 1;
}

// Overwrites the stack below the caller's frame, where leakBlock's frame was, and the scratch
// registers with it. Not instrumented, so that the array is on the real stack, not on one of
// AddressSanitizer's fake frames.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) void scrubStack() {
  volatile char junk[4096];
  for (volatile char& c : junk) c = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* what = argv[1];
  if (std::strcmp(what, "heap-overflow") == 0) {
    char* p = new char[16];
    p[gIndex] = 1;
    std::printf("%d\n", p[gIndex]);
    delete[] p;
  } else if (std::strcmp(what, "use-after-free") == 0) {
    char* p = new char[16];
    delete[] p;
    std::printf("%d\n", p[gIndex - 16]);
  } else if (std::strcmp(what, "leak") == 0) {
    leakBlock();
    scrubStack();
  } else if (std::strcmp(what, "signed-overflow") == 0) {
    const int big = gBig;
    std::printf("%d\n", big + 1);
  } else if (std::strcmp(what, "none") != 0) {
    return 2;
  }
  return 0;
}
