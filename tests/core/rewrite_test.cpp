/*
 * Captures both output streams and compares what the writing helpers send, byte for byte.
 */
#include "core/rewrite.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/capture_output.hpp"

namespace tw::rewrite {
namespace {

TEST(Rewrite, Standard_Output_Bytes) {
  std::string out = test::Capture_Stdout([] {
    Put("a");
    Put("");
    Put_Line("b");
    New_Line();
    New_Line(2);
    // The explicit length keeps the embedded NUL, which must reach the output.
    Put_Line(std::string("c\0d", 3));
  });
  // Four line ends follow b: its own, one, then two.
  EXPECT_EQ(out, "ab\n\n\n\n" + std::string("c\0d\n", 4));
}

TEST(Rewrite, Standard_Error_Bytes_Leave_Standard_Output_Alone) {
  std::string out;
  std::string err = test::Capture_Stderr([&] {
    out = test::Capture_Stdout([] {
      Put_Error("e1");
      Put_Line_Error(" e2");
    });
  });
  EXPECT_EQ(err, "e1 e2\n");
  EXPECT_EQ(out, "");
}

TEST(Rewrite, New_Line_Needs_A_Positive_Count) {
  // Capturing also proves that nothing is written before the exception.
  std::string out = test::Capture_Stdout([] {
    EXPECT_THROW(New_Line(0), Range_Error);
    EXPECT_THROW(New_Line(-3), Range_Error);
  });
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tw::rewrite
