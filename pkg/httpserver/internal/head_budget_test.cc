#include "pkg/httpserver/internal/head_budget.h"

#include <array>

#include <gtest/gtest.h>

namespace pixvale::httpserver {
namespace {

// Charges whose evictions are counted.
struct Heads {
  std::array<HeadBudget::Charge, 4> charges;
  std::array<int, 4> told{};
  Heads() {
    for (std::size_t i = 0; i < charges.size(); ++i) charges[i].evict = [this, i] { ++told[i]; };
  }
};

TEST(HeadBudgetTest, OverTheLimitTheLargestHeadsGoUntilTheRestFit) {
  HeadBudget budget(100);
  Heads heads;
  EXPECT_TRUE(budget.Set(heads.charges[0], 40));
  EXPECT_TRUE(budget.Set(heads.charges[1], 30));
  EXPECT_TRUE(budget.Set(heads.charges[2], 20));
  EXPECT_EQ(budget.total(), 90U);
  // 90 + 25 - 40: the largest alone makes room; the head that grew stays.
  EXPECT_TRUE(budget.Set(heads.charges[3], 25));
  EXPECT_EQ(heads.told, (std::array<int, 4>{1, 0, 0, 0}));
  EXPECT_TRUE(heads.charges[0].evicted.load());
  EXPECT_EQ(budget.total(), 75U);
  // An evicted head is refused from then on and told no more.
  EXPECT_FALSE(budget.Set(heads.charges[0], 1));
  EXPECT_EQ(budget.total(), 75U);
  // The growing head is itself the largest: it is refused, the others are left alone.
  EXPECT_FALSE(budget.Set(heads.charges[1], 90));
  EXPECT_EQ(heads.told, (std::array<int, 4>{1, 0, 0, 0}));
  EXPECT_EQ(budget.total(), 45U);
  budget.Release(heads.charges[2]);
  budget.Release(heads.charges[2]);
  EXPECT_EQ(budget.total(), 25U);
}

TEST(HeadBudgetTest, ReleasedHeadsMakeRoomAndNoLimitEvictsNothing) {
  HeadBudget budget(100);
  Heads heads;
  ASSERT_TRUE(budget.Set(heads.charges[0], 60));
  ASSERT_TRUE(budget.Set(heads.charges[1], 40));
  budget.Release(heads.charges[0]);
  EXPECT_TRUE(budget.Set(heads.charges[2], 60));
  EXPECT_EQ(heads.told, (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(budget.total(), 100U);

  HeadBudget unbounded(0);
  Heads more;
  EXPECT_TRUE(unbounded.Set(more.charges[0], std::size_t{1} << 40));
  EXPECT_TRUE(unbounded.Set(more.charges[1], std::size_t{1} << 40));
  EXPECT_EQ(more.told, (std::array<int, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace pixvale::httpserver
