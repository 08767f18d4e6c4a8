// Linked -static-pie with packed relative relocations by the configure check: exits 0 only if the C
// library's start-up applied them, i.e. every pointer of a table longer than one RELR bitmap word holds
// its target's run-time address. <elf.h> naming DT_RELR says the C library is of a release whose
// start-up knows the format, for a cross build that nothing here can run.
#include <elf.h>

#ifndef DT_RELR
#error "the C library does not know DT_RELR"
#endif

namespace {
constexpr int count = 100;
const int values[count] = {};
struct Table {
  const int* at[count];
};
constexpr Table pointers() {
  Table table{};
  for (int i = 0; i < count; ++i) {
    table.at[i] = &values[i];
  }
  return table;
}
constinit const Table table = pointers();
}  // namespace

int main() {
  for (int i = 0; i < count; ++i) {
    if (table.at[i] != &values[i]) {
      return 1;
    }
  }
  return 0;
}
