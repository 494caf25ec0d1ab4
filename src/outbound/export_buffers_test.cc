#include "outbound/export_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ExportBuffers, FirstUseGivesTheBuffer4000Bytes) {
  ExportBuffers buffers;
  EXPECT_EQ(buffers.article.data, nullptr);
  export_buffers_allocate(buffers);
  EXPECT_NE(buffers.article.data, nullptr);
  EXPECT_EQ(buffers.article.capacity, 4000u);
  export_buffers_release(buffers);
  EXPECT_EQ(buffers.article.data, nullptr);
  EXPECT_EQ(buffers.article.capacity, 0u);
}

TEST(ExportBuffers, AllocateLeavesGrownBuffersAlone) {
  ExportBuffers buffers;
  export_buffers_allocate(buffers);
  buffer_reserve(buffers.article, 9001);
  export_buffers_allocate(buffers);
  EXPECT_EQ(buffers.article.capacity, 12000u);
}

TEST(ExportBuffers, ReserveGrowsInStepsOf4000AndNeverShrinks) {
  struct Case {
    uint32_t start;
    uint64_t needed;
    uint32_t expected;
  };
  const Case cases[] = {
      {4000, 4000, 4000},  {4000, 4001, 8000},  {4000, 9001, 12000},
      {4000, 100, 4000},   {12000, 5000, 12000}, {0, 1, 4000},
      {4000, 16001, 20000},
  };
  for (const Case& c : cases) {
    GrowBuffer buffer{kExportBufferStep};
    // The first reserve only sets up the starting capacity; the second is the one under test.
    buffer_reserve(buffer, c.start);
    buffer_reserve(buffer, c.needed);
    EXPECT_EQ(buffer.capacity, c.expected) << "start " << c.start << " needed " << c.needed;
  }
}

TEST(ExportBuffers, GrowthKeepsContents) {
  GrowBuffer buffer{kExportBufferStep};
  buffer_reserve(buffer, 4000);
  std::string pattern(3990, 'x');
  buffer_append(buffer, pattern.data(), static_cast<uint32_t>(pattern.size()));
  // The first append needs 3990 + 2 = 3992 bytes and fits; this one needs 3990 + 10 + 2 = 4002, so
  // the buffer grows while it holds data.
  buffer_append(buffer, "0123456789", 10);
  EXPECT_EQ(buffer.capacity, 8000u);
  EXPECT_EQ(std::string(buffer.data.get()), pattern + "0123456789");
}

TEST(ExportBuffers, AppendKeepsRoomForClosingLineAndZeroByte) {
  GrowBuffer buffer{kExportBufferStep};
  buffer_reserve(buffer, 4000);
  std::string line(3998, 'a');
  buffer_append(buffer, line.data(), static_cast<uint32_t>(line.size()));
  EXPECT_EQ(buffer.capacity, 4000u) << "3998 + 2 does not exceed 4000";
  buffer_append(buffer, "b", 1);
  EXPECT_EQ(buffer.capacity, 8000u) << "3998 + 1 + 2 exceeds 4000";
  EXPECT_EQ(buffer.length, 3999u);
  // The 3998 'a' and one 'b' fill indexes 0 to 3998, so the zero byte stands at 3999.
  EXPECT_EQ(buffer.data.get()[3999], '\0');
}

}  // namespace
