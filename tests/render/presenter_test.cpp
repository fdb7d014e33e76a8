// The presenter rows: every row a caller can hold fills every entry, and
// the null row, which stands where no GPU presenter runs, never starts.
#include "render/presenter.h"

#include <gtest/gtest.h>

#include "render/gl/gl_presenter.h"
#include "tests/support/render/presenter_fake.h"
#include "tests/support/runtime/records.h"

namespace {

TEST(PresenterRows, EveryRowFillsEveryEntry) {
  struct Case {
    const char* what;
    const render_presenter_ops* row;
  } cases[] = {
      {"the null row", render_presenter_null()},
      {"the GL presenter", render_gl_presenter()},
      {"the recording fake", kt_test::fresh_fake_presenter()},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.row, nullptr) << c.what;
    EXPECT_TRUE(kt_test::every_entry_filled(*c.row)) << c.what;
  }
}

// A headless run holds the null row: it must answer "not started" for any
// window, so that the platform takes its own renderer.
TEST(PresenterRows, TheNullRowNeverStarts) {
  const render_presenter_ops* row = render_presenter_null();
  EXPECT_EQ(row->start(nullptr, 496, 384), 0);
  EXPECT_EQ(row->start(reinterpret_cast<render_native_window*>(&row), 2048, 384), 0);
}

}  // namespace
