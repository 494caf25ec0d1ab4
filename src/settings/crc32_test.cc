#include "settings/crc32.h"

#include <gtest/gtest.h>

namespace {

TEST(Crc32, IsZlibs) {
  EXPECT_EQ(crc32_of(""), 0u);
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_add(crc32_of("1234"), "56789"), 0xCBF43926u);
}

}  // namespace
