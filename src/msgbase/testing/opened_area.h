// Tests open areas as a job does, and fail where it would report.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "msgbase/area.h"

namespace msgbase_testing {

// The area at `path`, opened (and made when missing) for the gateway at
// `address`; the test closes it with area_close.
inline Area opened_area(const std::string& path, const std::string& address = "2:250/10") {
  Area area = area_at(path, "", address);
  AreaStatus status = area_open(area, AreaCreation::kCreateWhenMissing);
  EXPECT_TRUE(status.ok()) << status.message;
  return area;
}

}  // namespace msgbase_testing
