/*
 * Checks that a buffer grows in whole steps, keeps its contents NUL-terminated, does not shrink on
 * a smaller reserve, and ends the program past its limit.
 */
#include "settings/grow_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GrowBuffer, GrowsInWholeStepsOfItsOwnAndKeepsContents) {
  GrowBuffer buffer{100};
  EXPECT_EQ(grow_buffer_view(buffer), "");
  grow_buffer_append(buffer, std::string(99, 'a'));
  EXPECT_EQ(buffer.capacity, 100u);
  // 249 bytes and the NUL need 250, which three steps of 100 cover.
  grow_buffer_append(buffer, std::string(150, 'b'));
  EXPECT_EQ(buffer.capacity, 300u);
  EXPECT_EQ(grow_buffer_view(buffer), std::string(99, 'a') + std::string(150, 'b'));
  EXPECT_EQ(buffer.data.get()[buffer.length], '\0');
  grow_buffer_reserve(buffer, 10);
  EXPECT_EQ(buffer.capacity, 300u);
  grow_buffer_release(buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(grow_buffer_view(buffer), "");
}

TEST(GrowBufferDeathTest, ACapacityPastTheLimitEndsTheProgram) {
  GrowBuffer buffer{4000};
  // A capacity equal to the limit is still allowed; 8001 would need a third step, 12000.
  grow_buffer_reserve(buffer, 8000, 8000);
  EXPECT_EQ(buffer.capacity, 8000u);
  EXPECT_EXIT(grow_buffer_reserve(buffer, 8001, 8000), testing::ExitedWithCode(1), "out of memory\n$");
}

}  // namespace
