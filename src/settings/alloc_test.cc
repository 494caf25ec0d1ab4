#include "settings/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Keeps the block reachable when the program ends inside realloc_or_exit.
void* alloc_test_kept_block = nullptr;

namespace {

// Far beyond any machine, yet small enough for the allocators to attempt.
constexpr size_t kHopeless = SIZE_MAX / 4;
// The sanitizer may warn before the program speaks.
constexpr const char* kMessage = "out of memory\n$";

TEST(Alloc, CopiesAndResizesKeepContents) {
  char* copy = strdup_or_exit("comp.lang.misc");
  EXPECT_STREQ(copy, "comp.lang.misc");
  copy = static_cast<char*>(realloc_or_exit(copy, 8000));
  EXPECT_STREQ(copy, "comp.lang.misc");
  std::free(copy);
  std::free(realloc_or_exit(nullptr, 10));
  std::free(alloc_or_exit(0));
}

TEST(AllocDeathTest, ExhaustedMemoryEndsTheProgramWithStatusOne) {
  EXPECT_EXIT(alloc_or_exit(kHopeless), testing::ExitedWithCode(1), kMessage);
  EXPECT_EXIT(
      {
        alloc_test_kept_block = alloc_or_exit(16);
        realloc_or_exit(alloc_test_kept_block, kHopeless);
      },
      testing::ExitedWithCode(1),
              kMessage);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(AllocDeathTest, TheNewHandlerCoversTheContainers) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's operator new calls no new-handler";
  EXPECT_EXIT(
      {
        alloc_install_new_handler();
        std::vector<char> huge;
        huge.reserve(kHopeless);
      },
      testing::ExitedWithCode(1), kMessage);
}

}  // namespace
