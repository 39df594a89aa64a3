/*
 * Pins down which preset names resolve and which values they give, first in the core table, then
 * in the product's base preset, then in the player preset that lays a room over the base. Most
 * expectations are computed from the layer beneath, so they follow a changed table default, while
 * the product's own values are written out and have to be edited along with the preset.
 */
#include <gtest/gtest.h>

#include <string>

#include "korvane/presets/base_preset.hpp"
#include "korvane_core/params/preset.hpp"
#include "korvane_core/params/table.hpp"
#include "korvane_core/selections/selector.hpp"

namespace {

using korvane_core::params::Params;

TEST(BasePreset, CoreDefaultIsTheTableDefaults) {
    const auto p = korvane_core::params::preset("default");
    ASSERT_TRUE(p.has_value());
    // Stops the test on a wrong count, since the loop below indexes up to 145 without checking.
    ASSERT_EQ(p->values.size(), 145u);
    for (std::size_t i = 0; i < 145; ++i) EXPECT_EQ(p->values[i], korvane_core::params::table()[i].default_value);
    EXPECT_TRUE(p->curves.empty());
    EXPECT_FALSE(p->piano);
}

TEST(BasePreset, DefaultIsTheProductsSound) {
    const auto p = korvane::base_preset("default");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->get("pluck_point"), 0.065);
    EXPECT_EQ(p->get("gain"), -1.4);
    EXPECT_EQ(p->get("body_mix"), 1);
    EXPECT_EQ(p->get("string_plain_hf"), 100000);
    // Knobs outside the product's list keep the table's defaults.
    for (const auto name : {"engine", "amp_on", "reverb_amount", "tuning", "dynamics", "pickup_point"}) {
        EXPECT_EQ(p->get(name), korvane_core::params::find_spec(name)->default_value) << name;
    }
    EXPECT_TRUE(p->curves.empty());
    EXPECT_FALSE(p->piano);
}

TEST(BasePreset, OnlyTheExactNameDefaultIsKnown) {
    for (const std::string name : {"Default", "DEFAULT", " default", "Campfire", ""}) {
        // The refusal quotes the name exactly as given, leading space or empty included, and the
        // three lookups share one wording.
        const std::string text = "unknown preset '" + name + "' (see `korvane-cli presets`)";
        const auto core = korvane_core::params::preset(name);
        ASSERT_FALSE(core.has_value()) << name;
        EXPECT_EQ(core.error(), text);
        const auto base = korvane::base_preset(name);
        ASSERT_FALSE(base.has_value()) << name;
        EXPECT_EQ(base.error(), text);
        const auto player = korvane::player_preset(name);
        ASSERT_FALSE(player.has_value()) << name;
        EXPECT_EQ(player.error(), text);
    }
}

TEST(BasePreset, PlayerDefaultAddsTheStudioRoom) {
    auto expected = *korvane::base_preset("default");
    const auto& space = korvane_core::selections::space();
    space.apply(*korvane_core::selections::Selector::find(space.choices, "Studio"), expected);

    const auto player = korvane::player_preset("default");
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ(*player, expected);
    // Without this, a room that changed nothing would still pass the comparison above, as both
    // sides would equal the base.
    EXPECT_NE(player->get("reverb_amount"), korvane::base_preset("default")->get("reverb_amount"));
}

}  // namespace
