#pragma once
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "support/temp_folder.hpp"

namespace korvane_live_test {

// A silent App whose home is a fresh folder of the test's own, with the test's clipboard and
// folder view.
class Desk : public ::testing::Test {
protected:
    void SetUp() override {
        auto services = world.services();
        services.copy = [this](std::string_view text) -> std::expected<void, std::string> {
            if (copy_error) return std::unexpected(*copy_error);
            copied = std::string(text);
            return {};
        };
        // A file window that stays open: its sender is kept unanswered.
        services.midi_file = [this](const auto&, const auto&) {
            ++file_windows;
            auto [tx, rx] = korvane::chan::oneshot<std::optional<std::filesystem::path>>();
            open_windows.push_back(std::move(tx));
            return std::move(rx);
        };
        services.os_version = [] { return std::string("Test Linux, kernel 6.1"); };
        auto made = korvane::live::App::create(silent_args(dir.path() / "settings.json"), std::move(services));
        ASSERT_TRUE(made) << made.error();
        app = std::move(*made);
        app->home = dir.path() / "home";
        app->status.clear();
    }

    korvane_test::TempFolder dir{"desk-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    World world;
    std::optional<std::string> copy_error;
    std::string copied;
    int file_windows = 0;
    std::vector<korvane::chan::OneSender<std::optional<std::filesystem::path>>> open_windows;
    std::unique_ptr<korvane::live::App> app;
};

}  // namespace korvane_live_test
