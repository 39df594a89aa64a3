// Creating the instrument when memory runs out: the host gets kOutOfMemory and nothing is left
// half-built. This program replaces the global allocation functions so a test can make them fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "korvane_vst/class_info.hpp"
#include "korvane_vst/factory.hpp"
#include "korvane_vst/object.hpp"

namespace {
// How many more allocations succeed before they fail; negative: never fail.
thread_local int allocations_left = -1;

bool take_allocation() noexcept {
    if (allocations_left < 0) return true;
    if (allocations_left == 0) return false;
    --allocations_left;
    return true;
}
}  // namespace

// These replacements pair malloc with free by design; GCC's check of matching allocation
// functions cannot see that they replace the global ones.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (!take_allocation()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (!take_allocation()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace v = korvane_vst::vst3;

TEST(OutOfMemory, CreatingTheInstrumentGivesACodeAndLeavesNothingAlive) {
    korvane_vst::Factory* factory = korvane_vst::Factory::create();
    ASSERT_NE(factory, nullptr);
    const auto live = korvane_vst::live_objects();
    // The object's own block, then its shared host record.
    for (const int succeed : {0, 1}) {
        void* obj = reinterpret_cast<void*>(0x1234);
        allocations_left = succeed;
        const v::tresult result = factory->createInstance(korvane_vst::CLASS_ID.bytes, v::iid_IComponent.bytes, &obj);
        allocations_left = -1;
        EXPECT_EQ(result, v::kOutOfMemory) << succeed;
        EXPECT_EQ(obj, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(korvane_vst::live_objects(), live);
    }
    allocations_left = 0;
    EXPECT_EQ(korvane_vst::Factory::create(), nullptr);
    allocations_left = -1;
    factory->release();
}

}  // namespace
