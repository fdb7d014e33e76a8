// Every test process works in a fresh folder of its own. CTest runs tests
// side by side from one folder, and code under test writes files beside
// itself (the settings file, screenshots): without this, two tests could
// read each other's files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/runtime/files.h"

namespace {

class scratch_cwd : public testing::Environment {
 public:
  void SetUp() override {
    char old[4096];
    if (getcwd(old, sizeof old)) old_ = old;
    dir_ = std::make_unique<kt_test::scratch_dir>("cwd");
    ASSERT_FALSE(dir_->path().empty());
    ASSERT_EQ(chdir(dir_->path().c_str()), 0);
  }
  void TearDown() override {
    if (!old_.empty() && chdir(old_.c_str()) != 0) return;
    dir_.reset();
  }

 private:
  std::string old_;
  std::unique_ptr<kt_test::scratch_dir> dir_;
};

// Registered before main runs; gtest owns and deletes it.
const testing::Environment* const g_scratch_cwd =
    testing::AddGlobalTestEnvironment(new scratch_cwd);

}  // namespace
