#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/cache_home.hpp"
#include "support/temp_folder.hpp"

namespace orvik_test {

// A fixture whose every test keeps its cache files (the amplifier's trims) in a folder of its
// own, so no test finds what another left.
class PrivateCache : public testing::Test {
protected:
    korvane_test::TempFolder cache_{testing::UnitTest::GetInstance()->current_test_info()->name()};
    korvane_test::CacheHome home_{cache_.path()};
};

}  // namespace orvik_test
