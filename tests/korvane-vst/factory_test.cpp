// The module's factory and the counting and lookup every object shares, as a host drives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korvane_vst/factory.hpp"
#include "korvane_vst/object.hpp"

namespace v = korvane_vst::vst3;
using korvane_vst::Factory;
using korvane_vst::live_objects;

namespace {

// The class id as hosts store it in projects, written out byte by byte.
const unsigned char kClassId[16] = {0x1C, 0x83, 0x4F, 0x95, 0x8A, 0xB5, 0x48, 0xEA,
                                    0x91, 0x13, 0x21, 0x69, 0x7D, 0x71, 0xF2, 0x38};

// A record the factory must not write to: every byte 0xAB.
template <class Record>
Record scribbled() {
    // The fill is 0xAB rather than 0 so that two things show at once: a field the factory never
    // wrote, and the rest of a text field that was not cleared. Filling a record bytewise needs a
    // plain one without constructors or virtual functions, which the factory's info records are.
    Record r;
    std::memset(&r, 0xAB, sizeof r);
    return r;
}

// Counterpart of scribbled(): true only while each byte, padding included, still holds the fill.
// One changed byte anywhere is enough for false, so a refusal that had cleared or half-filled the
// record first would be caught.
template <class Record>
bool untouched(const Record& r) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i) {
        if (bytes[i] != 0xAB) return false;
    }
    return true;
}

// Makes a string of the text so that EXPECT_EQ compares characters; two char16_t arrays would be
// compared by address, and EXPECT_STREQ takes only char and wchar_t text. It reads up to the NUL,
// so the field must have one.
std::u16string u16(const char16_t* text) { return text; }

// Each test gets a factory of its own holding one reference, and must give back every further
// reference it takes, because TearDown expects its single release to reach 0.
class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before the factory exists, so during a test live_before + 1 means the factory alone
        // is alive. Comparing with a starting value rather than 0 keeps the tests independent of
        // whatever else is counted in the process.
        live_before = live_objects();
        factory = Factory::create();
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when the ASSERT in SetUp has failed, so the pointer can
        // still be null here.
        if (factory != nullptr) {
            EXPECT_EQ(factory->release(), 0u);
        }
        EXPECT_EQ(live_objects(), live_before) << "an object outlived its last release";
    }
    // The bytes are stored unsigned because values such as 0x83 do not fit a signed char in a
    // braced list, while createInstance takes a char pointer. The result is 16 raw bytes without a
    // NUL and must not be read as text.
    const char* cid() const { return reinterpret_cast<const char*>(kClassId); }

    std::int64_t live_before = 0;
    Factory* factory = nullptr;
};

TEST_F(FactoryTest, DescribesTheMakerAndTheOneInstrumentClass) {
    v::PFactoryInfo info = scribbled<v::PFactoryInfo>();
    ASSERT_EQ(factory->getFactoryInfo(&info), v::kResultOk);
    EXPECT_STREQ(info.vendor, "Ostrel");
    EXPECT_STREQ(info.url, "https://ostrel.example/korvane");
    EXPECT_STREQ(info.email, "support@ostrel.example");
    EXPECT_EQ(info.flags, 16);
    // Zero-filled first: no 0xAB left behind a text's NUL.
    EXPECT_EQ(info.vendor[63], 0);
    EXPECT_EQ(info.url[255], 0);

    EXPECT_EQ(factory->countClasses(), 1);

    v::PClassInfo one = scribbled<v::PClassInfo>();
    ASSERT_EQ(factory->getClassInfo(0, &one), v::kResultOk);
    // An id is binary, so it is compared over its full 16 bytes and not as a string.
    EXPECT_EQ(std::memcmp(one.cid, kClassId, 16), 0);
    EXPECT_EQ(one.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(one.category, "Audio Module Class");
    EXPECT_STREQ(one.name, "Korvane");

    v::PClassInfo2 two = scribbled<v::PClassInfo2>();
    ASSERT_EQ(factory->getClassInfo2(0, &two), v::kResultOk);
    EXPECT_EQ(std::memcmp(two.cid, kClassId, 16), 0);
    EXPECT_EQ(two.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(two.category, "Audio Module Class");
    EXPECT_STREQ(two.name, "Korvane");
    EXPECT_EQ(two.classFlags, 0u);
    EXPECT_STREQ(two.subCategories, "Instrument");
    EXPECT_STREQ(two.vendor, "Ostrel");
    EXPECT_STREQ(two.version, "1.1.0");
    EXPECT_STREQ(two.sdkVersion, "VST 3.8.0");
    // "VST 3.8.0" has nine characters and its NUL at index 9; index 63 reads 0 only if the whole
    // field was cleared.
    EXPECT_EQ(two.sdkVersion[63], 0);

    v::PClassInfoW w = scribbled<v::PClassInfoW>();
    ASSERT_EQ(factory->getClassInfoUnicode(0, &w), v::kResultOk);
    EXPECT_EQ(std::memcmp(w.cid, kClassId, 16), 0);
    // In the wide record only name, vendor, version and sdkVersion are 16-bit text. The two
    // category fields stay 8-bit, hence the mix of EXPECT_STREQ and u16() here.
    EXPECT_STREQ(w.category, "Audio Module Class");
    EXPECT_EQ(u16(w.name), u"Korvane");
    EXPECT_EQ(w.classFlags, 0u);
    EXPECT_STREQ(w.subCategories, "Instrument");
    EXPECT_EQ(u16(w.vendor), u"Ostrel");
    EXPECT_EQ(u16(w.version), u"1.1.0");
    EXPECT_EQ(u16(w.sdkVersion), u"VST 3.8.0");
    // An element left unfilled would read 0xABAB here, since each one spans two scribbled bytes.
    EXPECT_EQ(w.sdkVersion[63], 0);
}

TEST_F(FactoryTest, RefusedRequestsLeaveTheRecordAsItWas) {
    EXPECT_EQ(factory->getFactoryInfo(nullptr), v::kInvalidArgument);
    // With one class only index 0 is valid. 1 is the first index past the end, -1 catches a check
    // of the upper bound alone, and 0x7FFFFFFF is the largest int32.
    for (const v::int32 index : {1, -1, 0x7FFFFFFF}) {
        v::PClassInfo one = scribbled<v::PClassInfo>();
        v::PClassInfo2 two = scribbled<v::PClassInfo2>();
        v::PClassInfoW w = scribbled<v::PClassInfoW>();
        EXPECT_EQ(factory->getClassInfo(index, &one), v::kInvalidArgument);
        EXPECT_EQ(factory->getClassInfo2(index, &two), v::kInvalidArgument);
        EXPECT_EQ(factory->getClassInfoUnicode(index, &w), v::kInvalidArgument);
        EXPECT_TRUE(untouched(one) && untouched(two) && untouched(w)) << "index " << index;
    }
    // Index 0 is valid, so the null record is the only possible reason for these refusals.
    EXPECT_EQ(factory->getClassInfo(0, nullptr), v::kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo2(0, nullptr), v::kInvalidArgument);
    EXPECT_EQ(factory->getClassInfoUnicode(0, nullptr), v::kInvalidArgument);
}

TEST_F(FactoryTest, CountsReferencesAndAnswersOnlyItsOwnInterfaces) {
    // SetUp left the count at 1, and both calls return the count after the change: 2, then 1
    // again.
    EXPECT_EQ(factory->addRef(), 2u);
    EXPECT_EQ(factory->release(), 1u);

    for (const v::Uid* iid : {&v::iid_FUnknown, &v::iid_IPluginFactory, &v::iid_IPluginFactory2, &v::iid_IPluginFactory3}) {
        void* obj = nullptr;
        ASSERT_EQ(factory->queryInterface(iid->bytes, &obj), v::kResultOk);
        // One table serves all generations, so every answer is the object's one pointer.
        EXPECT_EQ(obj, static_cast<v::IPluginFactory*>(factory));
        // A successful query takes a reference for the caller. Giving it back through the answered
        // pointer must bring the count to 1 again, so each round starts from the same state.
        EXPECT_EQ(static_cast<v::FUnknown*>(static_cast<v::IPluginFactory*>(obj))->release(), 1u);
    }
    // A made-up non-null address, never dereferenced. Starting from null would hide a factory that
    // writes null on refusal.
    void* untouched_out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(factory->queryInterface(v::iid_IComponent.bytes, &untouched_out), v::kNoInterface);
    EXPECT_EQ(untouched_out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(factory->setHostContext(nullptr), v::kResultOk);
}

TEST_F(FactoryTest, CreatesTheInstrumentOnlyForItsClassAndAnAnsweredInterface) {
    // Wrong class ids, down to the last byte, and missing arguments create nothing.
    unsigned char near[16];
    std::memcpy(near, kClassId, 16);
    // Turns the last byte from 0x38 into 0x39, so a comparison that stopped even one byte early
    // would accept this id.
    near[15] ^= 1;
    void* obj = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(near), v::iid_IComponent.bytes, &obj),
              v::kInvalidArgument);
    // Each of these calls spoils exactly one argument and keeps the others valid, so no refusal
    // can be due to another cause.
    EXPECT_EQ(factory->createInstance(nullptr, v::iid_IComponent.bytes, &obj), v::kInvalidArgument);
    EXPECT_EQ(factory->createInstance(cid(), nullptr, &obj), v::kInvalidArgument);
    EXPECT_EQ(factory->createInstance(cid(), v::iid_IComponent.bytes, nullptr), v::kInvalidArgument);
    EXPECT_EQ(obj, reinterpret_cast<void*>(0x1234));
    // The one extra object is the factory itself.
    EXPECT_EQ(live_objects(), live_before + 1);

    // An interface the instrument does not offer: nothing left alive, out pointer untouched.
    for (const v::Uid* iid : {&v::iid_IConnectionPoint, &v::iid_IEditController2, &v::iid_IUnitInfo,
                              &v::iid_IPluginFactory}) {
        EXPECT_EQ(factory->createInstance(cid(), iid->bytes, &obj), v::kNoInterface);
        EXPECT_EQ(obj, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(live_objects(), live_before + 1);
    }

    // The controller and the component are one object: one release on each pointer frees it.
    ASSERT_EQ(factory->createInstance(cid(), v::iid_IEditController.bytes, &obj), v::kResultOk);
    auto* controller = static_cast<v::IEditController*>(obj);
    void* component = nullptr;
    ASSERT_EQ(controller->queryInterface(v::iid_IComponent.bytes, &component), v::kResultOk);
    // Two references are held by now, but the count of objects rose by only one beyond the
    // factory: the second query answered from the same instrument instead of making another.
    EXPECT_EQ(live_objects(), live_before + 2);
    EXPECT_EQ(controller->release(), 1u);
    EXPECT_EQ(static_cast<v::IComponent*>(component)->release(), 0u);
    EXPECT_EQ(live_objects(), live_before + 1);
}

// Every identifier the instrument answers, and the pointer it gives for it, from every one of its
// own interfaces; the ones a host may try and must be refused.
TEST_F(FactoryTest, TheInstrumentsLookupTable) {
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(cid(), v::iid_IComponent.bytes, &obj), v::kResultOk);
    auto* component = static_cast<v::IComponent*>(obj);
    // Asks one interface for another and returns the pointer, or null after checking that the
    // refusal was kNoInterface and left the out pointer alone. Each non-null answer leaves a
    // reference with the caller, which the end of the test has to release.
    const auto answer = [&](v::FUnknown* from, const v::Uid& iid) -> void* {
        void* out = reinterpret_cast<void*>(0x1234);
        const v::tresult r = from->queryInterface(iid.bytes, &out);
        if (r != v::kResultOk) {
            EXPECT_EQ(r, v::kNoInterface);
            EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
            return nullptr;
        }
        return out;
    };
    // These four answers are the 4 in the final sum; the 1 is the reference from createInstance.
    void* processor = answer(component, v::iid_IAudioProcessor);
    void* context = answer(component, v::iid_IProcessContextRequirements);
    void* controller = answer(component, v::iid_IEditController);
    void* mapping = answer(component, v::iid_IMidiMapping);
    ASSERT_TRUE(processor && context && controller && mapping);
    // A null expected pointer marks an identifier that must be refused. FUnknown must give the
    // component's pointer whichever interface is asked, because hosts compare FUnknown pointers to
    // tell whether two interfaces belong to one object.
    const struct {
        const v::Uid* iid;
        void* expected;
    } table[] = {
        {&v::iid_FUnknown, component},     {&v::iid_IPluginBase, component},
        {&v::iid_IComponent, component},   {&v::iid_IAudioProcessor, processor},
        {&v::iid_IProcessContextRequirements, context},
        {&v::iid_IEditController, controller}, {&v::iid_IMidiMapping, mapping},
        {&v::iid_IConnectionPoint, nullptr}, {&v::iid_IEditController2, nullptr},
        {&v::iid_IUnitInfo, nullptr},      {&v::iid_IPluginFactory, nullptr},
        {&v::iid_IPlugView, nullptr},
    };
    // Each void pointer is cast back to exactly the interface it was answered for before it
    // becomes an FUnknown pointer. That keeps the address right and sends each query through that
    // interface's own function table.
    std::vector<v::FUnknown*> froms = {component, static_cast<v::IAudioProcessor*>(processor),
                                       static_cast<v::IProcessContextRequirements*>(context),
                                       static_cast<v::IEditController*>(controller),
                                       static_cast<v::IMidiMapping*>(mapping)};
    // Seven rows are answered and five refused, so five starting pointers should bring this to 35.
    int taken = 0;
    for (v::FUnknown* from : froms) {
        for (const auto& row : table) {
            void* got = answer(from, *row.iid);
            EXPECT_EQ(got, row.expected);
            if (got != nullptr) ++taken;
        }
    }
    // Every answer took a reference on the one count: 1 + 4 + taken, released down to 0.
    for (int i = 0; i < taken + 4; ++i) component->release();
    // With 35 taken there are 40 references; the loop drops 39 and this release drops the last
    // one.
    EXPECT_EQ(component->release(), 0u);
}

}  // namespace
