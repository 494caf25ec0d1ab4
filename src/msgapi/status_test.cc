/*
 * Checks the errno mapping and the way failure texts are put together, using the same expected
 * code for the bare mapping and for the status built from it. EIO stands for the errno values with
 * no case of their own, which end as MERR_BADF.
 */
#include "msgapi/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(Status, ErrnoValuesBecomeTheirMsgapierr) {
  struct Case {
    int err;
    uint16_t error;
  };
  const Case cases[] = {
      {ENOENT, MERR_NOENT}, {EACCES, MERR_EACCES}, {EPERM, MERR_EACCES}, {EROFS, MERR_EACCES},
      {ENOMEM, MERR_NOMEM}, {ENOSPC, MERR_NODS},   {EDQUOT, MERR_NODS},  {EIO, MERR_BADF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, error_from_errno(c.err)) << c.err;
    MsgApiStatus status = status_from_errno(c.err, "a/b.sqd");
    EXPECT_EQ(c.error, status.error) << c.err;
    EXPECT_EQ(std::string("a/b.sqd: ") + std::strerror(c.err), status.message());
  }
}

TEST(Status, WhereGoesOnlyBeforeAFailure) {
  // A success has to pass through both forms of status_at with no text added.
  EXPECT_EQ("", status_at("a/b.sqd", 256, status_ok()).message());
  EXPECT_TRUE(status_at("a/b.sqd", status_ok()).ok());
  MsgApiStatus cut = status_at("a/b.sqd", 256, status_truncated("frame header", 20, 28));
  EXPECT_EQ(MERR_BADF, cut.error);
  EXPECT_EQ("a/b.sqd at 256: frame header: 20 bytes, needs 28", cut.message());
  EXPECT_EQ("a/2.msg: not a message",
            status_at("a/2.msg", status_corrupt("not a message")).message());
}
