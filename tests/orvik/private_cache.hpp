#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_folder.hpp"

namespace orvik_test {

// A fixture whose every test keeps its cache files (the amplifier's trims) in a folder of its
// own, so no test finds what another left.
class PrivateCache : public testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1); }
    korvane_test::TempFolder cache_{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

}  // namespace orvik_test
