// Every test process gets a temporary directory of its own (TMPDIR, which
// std::filesystem::temp_directory_path and Qt follow), removed after the last test. Tests
// that name fixed files under the temporary directory then cannot meet the same files of a
// test running at the same time, in this build tree or another. Made when the first test
// starts, so listing the tests leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>


namespace {

class TPrivateTempDir : public ::testing::Environment {
public:
  void SetUp() override {
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent && *parent ? parent : "/tmp") + "/nuv-test-XXXXXX";
    if (mkdtemp(pattern.data())) {
      FDir = pattern;
      setenv("TMPDIR", FDir.c_str(), 1);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ignored);
  }

private:
  std::string FDir;
};

const ::testing::Environment* const PrivateTempDir = ::testing::AddGlobalTestEnvironment(new TPrivateTempDir);

}  // namespace
