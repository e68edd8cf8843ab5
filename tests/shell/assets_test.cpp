#include <gtest/gtest.h>

#include "shell/context/asset_table.h"

namespace kestrova {
namespace {

TEST(AssetsTest, Placeholder) {
  EXPECT_FALSE(embedded_assets().entries.empty());
}

}  // namespace
}  // namespace kestrova
