/*
 * Checks how GrowBuffer grows and is released, and how an InboundMessage is reset and given its
 * origin line, by calling the functions on local objects without a server or an area.
 */
#include "inbound/inbound_message.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/run_options.h"

namespace {

TEST(GrowBufferTest, GrowsInStepsOf8192KeepingRoomForTheNul) {
  GrowBuffer buffer{kInboundGrowStep};
  EXPECT_EQ(grow_buffer_view(buffer), "");
  // 8191 bytes and the NUL fill one step of 8192 exactly.
  grow_buffer_append(buffer, std::string(8191, 'a'));
  EXPECT_EQ(buffer.capacity, 8192u);
  grow_buffer_append(buffer, "b");  // 8192 bytes and the NUL no longer fit
  EXPECT_EQ(buffer.capacity, 16384u);
  EXPECT_EQ(buffer.length, 8192u);
  EXPECT_EQ(buffer.data.get()[8192], '\0');
  // 8192 + 20000 bytes and the NUL make 28193, which three steps (24576) do not hold and four
  // (32768) do.
  grow_buffer_append(buffer, std::string(20000, 'c'));  // several steps at once
  EXPECT_EQ(buffer.capacity, 8192u * 4);
  EXPECT_EQ(grow_buffer_view(buffer), std::string(8191, 'a') + "b" + std::string(20000, 'c'));
}

TEST(GrowBufferTest, ReleaseFreesTheStorage) {
  GrowBuffer buffer{kInboundGrowStep};
  grow_buffer_append(buffer, "text");
  grow_buffer_release(buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.capacity, 0u);
  grow_buffer_append(buffer, "");  // the first addition, even an empty one, takes a step
  EXPECT_EQ(buffer.capacity, 8192u);
  EXPECT_EQ(grow_buffer_view(buffer), "");
}

TEST(InboundMessageTest, ResetGivesTheStartingValues) {
  GatewaySettings gateway;
  gateway.gateway_address = "2:250/10";
  // Forty characters for a field of 36: the name must come out as 35 and a NUL.
  gateway.default_recipient = std::string(40, 'R');
  InboundMessage message;
  grow_buffer_append(message.text, "old text");
  grow_buffer_append(message.control, "old control");
  inbound_message_reset(message, DateStamp{0x226F, 0x6DAF}, gateway);
  EXPECT_STREQ(message.from_name, "Unknown");
  EXPECT_EQ(std::string(message.to_name), std::string(35, 'R'));
  EXPECT_STREQ(message.subject, "");
  EXPECT_EQ(message.date_written.date, 0x226F);
  EXPECT_EQ(message.date_written.time, 0x6DAF);
  EXPECT_STREQ(message.origin_line, "---\r * Origin: 2:250/10 (Usenet)");
  EXPECT_EQ(message.text.data, nullptr);
  EXPECT_EQ(message.control.data, nullptr);
}

TEST(InboundMessageTest, OriginLineStaysWithinItsField) {
  InboundMessage message;
  // Tear line, prefix and 400 characters exceed the 260 bytes of the field, so the end of the text
  // and the closing "(Usenet)" are lost, but the NUL is kept.
  inbound_set_origin(message, std::string(400, 'o'));
  EXPECT_EQ(std::string(message.origin_line).size(), kOriginLineSize - 1);
  EXPECT_TRUE(std::string(message.origin_line).starts_with("---\r * Origin: ooo"));
}

}  // namespace
