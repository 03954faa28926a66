/*
 * Checks the form of a system call's error message, and that the kind and errno, not the wording,
 * decide what the predicates answer.
 */
#include "utils/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velto::utils {
namespace {

TEST(SystemErrorTest, ReadsLikeTheCallThatFailed) {
  // The C library's "Connection refused" has its first letter lowered before it is joined to the
  // context and the call.
  EXPECT_EQ(Error::System("dial tcp 127.0.0.1:5000", "connect", ECONNREFUSED).Message(),
            "dial tcp 127.0.0.1:5000: connect: connection refused");
}

TEST(ErrorTest, KindsAreDecidedWithoutTheText) {
  Error refused = Error::System("dial tcp 127.0.0.1:5000", "connect", ECONNREFUSED);
  EXPECT_TRUE(refused.IsErrno(ECONNREFUSED));
  EXPECT_FALSE(refused.IsErrno(EACCES));
  EXPECT_FALSE(refused.IsEndOfStream());

  Error end = Error::EndOfStream();
  EXPECT_EQ(end.Message(), "EOF");
  EXPECT_TRUE(end.IsEndOfStream());
  // A text that merely reads like one is not of that kind.
  EXPECT_FALSE(Error("EOF").IsEndOfStream());
  // Built from text alone, this error has kind kOther and errno 0, so IsErrno already fails on the
  // kind.
  EXPECT_FALSE(Error("dial tcp x: connect: connection refused").IsErrno(ECONNREFUSED));
  EXPECT_TRUE(Error::Library("parsing RSA public key: malloc failure").IsLibrary());
  EXPECT_FALSE(Error("parsing RSA public key: malloc failure").IsLibrary());
  EXPECT_FALSE(refused.IsLibrary());
  EXPECT_FALSE(Error());
}

}  // namespace
}  // namespace velto::utils
