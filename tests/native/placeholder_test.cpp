/*
 * Checks nothing at run time; passing shows the test program builds.
 */
#include <gtest/gtest.h>
TEST(NativePlaceholder, Builds) { SUCCEED(); }
