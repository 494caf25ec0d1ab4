#include "identity/message_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageIdIsValid, FollowsRfc5536) {
  const char* valid[] = {"<a@b>", "<a.b@c.d>", "<a!#$%&'*+-/=?^_`{|}~@b>", "<a@[127.0.0.1]>",
                         "<a@[x:y]>"};
  const char* invalid[] = {"<a..b@c>", "<.a@c>", "<a.@c>", "<a@c..d>", "<a@>", "<@b>", "<ab>",
                           "a@b", "<a b@c>", "<a@b c>", "<a\"b@c>", "<a(b@c>", "<a@[x]y]>",
                           "<a@[x\\y]>", "<a@b@c>", "<\xe9@b>", "<a\x01@b>"};
  for (const char* id : valid) EXPECT_TRUE(message_id_is_valid(id)) << id;
  for (const char* id : invalid) EXPECT_FALSE(message_id_is_valid(id)) << id;
  std::string longest = "<" + std::string(244, 'a') + "@b.c>";
  EXPECT_EQ(longest.size(), 250u);
  EXPECT_TRUE(message_id_is_valid(longest));
  EXPECT_FALSE(message_id_is_valid("<a" + longest.substr(1)));
}

}  // namespace
