// The registry contract on this system's registry: the file that stands for
// the agent's key.
#include "tests/contracts/registry_contract.h"

#include <fstream>
#include <map>
#include <string>

#include "platform/posix/registry.h"
#include "tests/fakes/temp_dir.h"

namespace lumisto::testing {
namespace {

struct FileRegistryHarness {
  platform::Registry& registry() { return file; }
  void SetValues(const std::map<std::string, std::string>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [name, value] : values) out << name << "=" << value << "\n";
  }
  void RemoveKey() { std::remove(path.c_str()); }
  TempDir dir;
  std::string path = dir.PathOf("lumisto.reg");
  platform::FileRegistry file{path, kContractRegistryKey};
};
INSTANTIATE_TYPED_TEST_SUITE_P(File, RegistryContract, FileRegistryHarness);

}  // namespace
}  // namespace lumisto::testing
