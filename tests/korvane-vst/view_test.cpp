// The editor view without a display: the names that give a view, the platform type, the size and
// its rule, and the answers that need no window.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "instrument_fixture.hpp"
#include "korvane_vst/object.hpp"
#include "korvane_vst/view/view.hpp"

namespace v = korvane_vst::vst3;
using korvane_vst::testing::Instrument;

namespace {

// Takes over the one reference `createView` returns and gives it back at scope end, also when a
// failed ASSERT leaves the test early. A null view is allowed.
struct ViewRef {
    v::IPlugView* p;
    ~ViewRef() {
        if (p != nullptr) p->release();
    }
    v::IPlugView* operator->() const { return p; }
};

// The name must match exactly, including its case. The build count proves both halves: refused
// names leave it at 0, the right one raises it to 1.
TEST(EditorView, OnlyTheNameEditorGivesAViewAndBuildsTheApplicationOnTheWay) {
    Instrument instrument;
    // The cast gives the null the same type as the decayed literals; a bare nullptr would stop the
    // list's element type from being deduced.
    for (const char* name : {"Editor", "editor2", "edito", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(instrument->createView(name), nullptr) << (name ? name : "null");
    }
    EXPECT_EQ(instrument.log.count(), 0u);

    // Only the difference is compared, so objects already alive do not matter.
    const std::int64_t before = korvane_vst::live_objects();
    ViewRef view{instrument->createView("editor")};
    ASSERT_NE(view.p, nullptr);
    EXPECT_EQ(instrument.log.count(), 1u);
    EXPECT_EQ(korvane_vst::live_objects(), before + 1);
    // Starting from 7 in every field shows that getSize writes all four.
    v::ViewRect rect{7, 7, 7, 7};
    ASSERT_EQ(view->getSize(&rect), v::kResultOk);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 1200);
    EXPECT_EQ(rect.bottom, 704);
    EXPECT_EQ(view->getSize(nullptr), v::kInvalidArgument);

    void* obj = nullptr;
    ASSERT_EQ(view->queryInterface(v::iid_IPlugView.bytes, &obj), v::kResultOk);
    EXPECT_EQ(obj, view.p);
    // A successful query adds a reference; giving it back here leaves the view with just the one
    // from `createView`.
    view->release();
    // A marker value shows that a refused query leaves the caller's pointer untouched.
    obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(view->queryInterface(v::iid_IEditController.bytes, &obj), v::kNoInterface);
    EXPECT_EQ(obj, reinterpret_cast<void*>(0x1));
    view.p->release();
    // The last release is done by hand so that the count can be checked in scope; the null keeps
    // the destructor from releasing again.
    view.p = nullptr;
    EXPECT_EQ(korvane_vst::live_objects(), before);
}

TEST(EditorView, FailedBuildGivesNoView) {
    Instrument instrument;
    instrument.log.fail = "no engines here";
    EXPECT_EQ(instrument->createView("editor"), nullptr);
}

// The width, right minus left, is held to 640 to 6400, and the height follows as width × 938 /
// 1600, rounded. The incoming bottom plays no part. For the inverted case, -100 - 300 = -400
// becomes 640, so right is 300 + 640 = 940. In the saturated case the height still comes from 640,
// although the rectangle ends up only 100 wide.
TEST(EditorView, SizeRuleKeepsTheCanvasAspectWithinItsWidths) {
    Instrument instrument;
    ViewRef view{instrument->createView("editor")};
    ASSERT_NE(view.p, nullptr);
    const struct {
        v::ViewRect in;
        // `right` is an absolute edge, while `height` is bottom minus top.
        v::int32 right, height;
    } cases[] = {
        {{0, 0, 100, 5}, 640, 375},           // 938 × 640 / 1600 = 375.2
        {{0, 0, 1000, 5}, 1000, 586},         // 586.25
        {{0, 0, 1200, 5}, 1200, 704},         // 703.5 rounds away from zero
        {{0, 0, 1600, 5}, 1600, 938},
        {{0, 0, 10000, 5}, 6400, 3752},
        {{-50, 30, 1150, 0}, 1150, 704},      // left and top stay where they are
        {{300, -20, -100, 9}, 940, 375},      // an inverted rectangle is the narrowest one
        {{INT_MAX - 100, 0, INT_MAX, 0}, INT_MAX, 375},  // the right edge saturates
    };
    for (const auto& c : cases) {
        v::ViewRect rect = c.in;
        ASSERT_EQ(view->checkSizeConstraint(&rect), v::kResultOk);
        EXPECT_EQ(rect.left, c.in.left) << c.in.right;
        EXPECT_EQ(rect.top, c.in.top) << c.in.right;
        EXPECT_EQ(rect.right, c.right) << c.in.right;
        EXPECT_EQ(rect.bottom - rect.top, c.height) << c.in.right;
    }
    EXPECT_EQ(view->checkSizeConstraint(nullptr), v::kInvalidArgument);
}

// Unlike the size rule, onSize applies neither the aspect nor the least width: sides of -50 and
// -60 become 1 by 1. From INT_MIN to INT_MAX the difference is 2^32 - 1, too large for an int32,
// and is capped at INT_MAX.
TEST(EditorView, OnSizeKeepsAtLeastOnePixelEachWay) {
    Instrument instrument;
    ViewRef view{instrument->createView("editor")};
    ASSERT_NE(view.p, nullptr);
    const struct {
        v::ViewRect in;
        v::int32 width, height;
    } cases[] = {
        {{0, 0, 800, 469}, 800, 469},
        {{100, 100, 50, 40}, 1, 1},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, INT_MAX, INT_MAX},
    };
    for (const auto& c : cases) {
        v::ViewRect rect = c.in;
        ASSERT_EQ(view->onSize(&rect), v::kResultOk);
        v::ViewRect size{};
        view->getSize(&size);
        // getSize reports from the origin, so right and bottom are the width and height.
        EXPECT_EQ(size.right, c.width);
        EXPECT_EQ(size.bottom, c.height);
    }
    EXPECT_EQ(view->onSize(nullptr), v::kInvalidArgument);
}

TEST(EditorView, PlatformTypesAndWhatNeedsNoWindow) {
    Instrument instrument;
    ViewRef view{instrument->createView("editor")};
    ASSERT_NE(view.p, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), v::kResultTrue);
    // "X11EmbedWindowId" differs from the accepted name only in the case of its last letter.
    for (const char* type : {"HWND", "NSView", "X11EmbedWindowId", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(view->isPlatformTypeSupported(type), v::kResultFalse) << (type ? type : "null");
        // The window value is made up, so attaching has to be refused before anything uses it.
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), type), v::kResultFalse);
    }
    // Without a frame offering the run loop there is nothing to drive a window.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), "X11EmbedWindowID"), v::kResultFalse);
    // Nothing was attached, and removing must still succeed, even twice in a row.
    EXPECT_EQ(view->removed(), v::kResultOk);
    EXPECT_EQ(view->removed(), v::kResultOk);
    EXPECT_EQ(view->canResize(), v::kResultTrue);
    EXPECT_EQ(view->onFocus(1), v::kResultOk);
    // kResultFalse tells the host that the view did not use the wheel or key event.
    EXPECT_EQ(view->onWheel(1.0f), v::kResultFalse);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), v::kResultFalse);
    EXPECT_EQ(view->onKeyUp(u'a', 0, 0), v::kResultFalse);
}

}  // namespace
