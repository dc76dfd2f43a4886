#include <gtest/gtest.h>
#include "cp437.h"
TEST(Smoke, Builds) { EXPECT_EQ(varn_report::Cp437ToUtf8("\x84"), "\xC3\xA4"); }
