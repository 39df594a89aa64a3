// Hosts take and drop references from several threads at once; the one count shared by all of an
// object's interfaces must come out exact, and the object must go exactly once. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host_fakes.hpp"
#include "korvane_vst/class_info.hpp"
#include "korvane_vst/factory.hpp"
#include "korvane_vst/host.hpp"
#include "korvane_vst/object.hpp"
#include "korvane_vst/plugin.hpp"

namespace v = korvane_vst::vst3;

TEST(SharedCount, RacingReferencesThroughDifferentInterfaces) {
    const auto live = korvane_vst::live_objects();
    korvane_vst::Factory* factory = korvane_vst::Factory::create();
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(korvane_vst::CLASS_ID.bytes, v::iid_IComponent.bytes, &obj), v::kResultOk);
    factory->release();
    auto* component = static_cast<v::IComponent*>(obj);

    std::vector<std::thread> threads;
    for (const v::Uid* iid : {&v::iid_IEditController, &v::iid_IAudioProcessor, &v::iid_IMidiMapping, &v::iid_FUnknown}) {
        threads.emplace_back([component, iid] {
            for (int i = 0; i < 20000; ++i) {
                void* other = nullptr;
                if (component->queryInterface(iid->bytes, &other) != v::kResultOk) std::abort();
                component->addRef();
                component->release();
                // Every interface pointer releases the same count.
                reinterpret_cast<v::FUnknown*>(other)->release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(component->release(), 0u);
    EXPECT_EQ(korvane_vst::live_objects(), live);
}

TEST(SharedCount, HandlerSwapsRaceWithEdits) {
    korvane_vst::Host host;
    korvane_vst::testing::LoggingHandler a(true), b(false);
    std::thread editor([&] {
        for (int i = 0; i < 2000; ++i) korvane_vst::tell_edit(host);
    });
    for (int i = 0; i < 2000; ++i) host.set_handler(i % 2 ? &a : &b);
    editor.join();
    host.set_handler(nullptr);
    EXPECT_EQ(host.edit_value(), 0.0);  // an even number of flips
}
