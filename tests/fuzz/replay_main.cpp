// Runs the dump fuzzer's target once over each file of the given directories, for builds without
// libFuzzer: every seed and every input that once broke the parser is checked by every compiler.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
  std::error_code err;
  out.resize(std::filesystem::file_size(path, err));
  if (err) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool read = std::fread(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && read;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::size_t files = 0;
  std::vector<std::uint8_t> bytes;
  for (int i = 1; i < argc; ++i) {
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], err)) {
      if (!entry.is_regular_file()) continue;
      if (!readFile(entry.path(), bytes)) {
        (void)std::fprintf(stderr, "cannot read %s\n", entry.path().c_str());
        return 1;
      }
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++files;
    }
    if (err) {
      (void)std::fprintf(stderr, "cannot list %s: %s\n", argv[i], err.message().c_str());
      return 1;
    }
  }
  std::printf("%zu inputs parsed\n", files);
  return files > 0 ? 0 : 1;
}
