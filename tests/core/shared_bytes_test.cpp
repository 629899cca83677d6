// Shared bytes: copies share one block, equality compares the bytes, and the
// block lives while any holder does, whichever thread lets go last (the
// sanitizer build catches a block freed early or never).
#include "core/shared_bytes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(Shared_Bytes, CopiesShareTheBytesUntilTheLastHolderLetsGo) {
  Shared_Bytes empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(std::string_view(empty), "");
  EXPECT_EQ(Shared_Bytes(std::string_view()), empty);

  auto first = std::make_unique<Shared_Bytes>(std::string_view("record\0bytes", 12));
  Shared_Bytes copy = *first;
  EXPECT_EQ(copy.data(), first->data());
  EXPECT_EQ(std::string_view(copy), std::string_view("record\0bytes", 12));
  EXPECT_EQ(copy, Shared_Bytes(std::string_view("record\0bytes", 12)));
  EXPECT_NE(copy, Shared_Bytes(std::string_view("record")));
  first.reset();
  EXPECT_EQ(std::string_view(copy).substr(7), std::string_view("bytes"));

  Shared_Bytes moved = std::move(copy);
  EXPECT_TRUE(copy.empty());
  copy = moved;
  moved.clear();
  EXPECT_EQ(copy.size(), 12u);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([held = copy] {
      for (int i = 0; i < 10000; ++i) {
        Shared_Bytes again = held;
        const Shared_Bytes other{std::string_view(again)};
        ASSERT_EQ(again, other);
      }
    });
  }
  copy.clear();
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace tw
