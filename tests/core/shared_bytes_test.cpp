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

// A value kept with the bytes is found through every copy, is kept only
// once (the first of two racing keepers wins, the other's value is dropped)
// and is freed when the last holder lets go, not before.
TEST(Shared_Bytes, AValueKeptWithTheBytesIsFreedWithThem) {
  struct Counted : Shared_Bytes::Derived {
    explicit Counted(int& alive) : Alive(alive) { ++Alive; }
    ~Counted() override { --Alive; }
    int& Alive;
  };
  int alive = 0;
  EXPECT_EQ(Shared_Bytes().Keep(std::make_unique<Counted>(alive)), nullptr);
  EXPECT_EQ(alive, 0);

  auto bytes = std::make_unique<Shared_Bytes>(std::string_view("record"));
  EXPECT_EQ(bytes->Kept(), nullptr);
  Shared_Bytes copy = *bytes;
  const Shared_Bytes::Derived* kept = copy.Keep(std::make_unique<Counted>(alive));
  EXPECT_EQ(bytes->Kept(), kept);
  EXPECT_EQ(bytes->Keep(std::make_unique<Counted>(alive)), kept);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(Shared_Bytes(std::string_view("record")).Kept(), nullptr);
  bytes.reset();
  EXPECT_EQ(alive, 1);
  {
    const Shared_Bytes last = copy;
    copy.clear();
    EXPECT_EQ(last.Kept(), kept);
  }
  EXPECT_EQ(alive, 0);

  std::vector<std::thread> threads;
  const Shared_Bytes raced(std::string_view("raced"));
  std::vector<const Shared_Bytes::Derived*> winners(4);
  for (std::size_t t = 0; t < winners.size(); ++t) {
    threads.emplace_back([&, t] { winners[t] = raced.Keep(std::make_unique<Counted>(alive)); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto* winner : winners) EXPECT_EQ(winner, raced.Kept());
  EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace tw
