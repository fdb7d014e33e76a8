// The tests' own GL context: it exists where Mesa is installed, and is GL
// 4.5 core.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "tests/render/gl/gl_test_context.h"

TEST(GlContext, IsFourFiveCoreOnTheCallingThread) {
  VORN_GL_WINDOW(window);
  ASSERT_TRUE(window->make_current(window->user, 1));
  EXPECT_GE(epoxy_gl_version(), 45);
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
  EXPECT_TRUE(window->make_current(window->user, 0));
}
