#pragma once
// The instrument with its application built over test engines: every build is recorded (rate
// and the sound it started from) and can be made to fail, and the engines are the tests' own
// small ones, so that where a note lands can be read off the output frame by frame.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvane_vst/plugin.hpp"
#include "live/app_fixture.hpp"
#include "support/temp_folder.hpp"

namespace korvane_vst::testing {

struct BuildLog {
    std::mutex lock;
    std::vector<std::uint32_t> rates;
    std::vector<std::optional<std::string>> kept;
    std::vector<std::optional<std::filesystem::path>> homes;
    std::optional<std::string> fail;  // the next builds fail with this text while set

    std::size_t count() {
        std::lock_guard guard(lock);
        return rates.size();
    }
};

class Instrument {
public:
    // `engine` for test engines; none for the real engines of the sound.
    explicit Instrument(std::optional<korvane_test::TestEngine::Options> engine = impulse())
        : dir_("instrument-" + std::to_string(next_folder())), engine_(engine) {
        plugin_ = Plugin::create([this](std::uint32_t rate, std::optional<std::string_view> kept,
                                        const std::optional<std::filesystem::path>& home)
                                     -> std::expected<korvane::live::hosted::Built, std::string> {
            {
                std::lock_guard guard(log.lock);
                log.rates.push_back(rate);
                log.homes.push_back(home);
                log.kept.emplace_back(kept ? std::optional<std::string>(*kept) : std::nullopt);
                if (log.fail) return std::unexpected(*log.fail);
            }
            korvane::live::Services services = world_.services();
            if (!engine_) {
                services.build = [quality = piano_quality](const korvane::EngineSpec& spec, const korvane_core::params::Params& p,
                                                           double r) {
                    korvane::EngineSpec asked = spec;
                    if (quality) asked.quality = *quality;
                    return asked.build(p, r);
                };
            }
            if (engine_) services.build = [options = *engine_](const korvane::EngineSpec&, const korvane_core::params::Params&,
                                                 double r) -> korvane::live::Built {
                auto o = options;
                o.rate = r;
                return std::make_unique<korvane_test::TestEngine>(o);
            };
            return korvane::live::hosted::Hosted::create(rate, kept, dir_.path(), std::move(services),
                                                         [](korvane::player::Player& p) { return p.take_host_render(); });
        });
    }
    ~Instrument() { plugin_->release(); }
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    static korvane_test::TestEngine::Options impulse() {
        korvane_test::TestEngine::Options o;
        o.source = korvane_test::TestEngine::Source::Impulse;
        o.renders_pieces = true;
        return o;
    }
    static korvane_test::TestEngine::Options sine() {
        korvane_test::TestEngine::Options o;
        o.renders_pieces = true;
        return o;
    }

    Plugin* operator->() const { return plugin_; }
    Plugin& operator*() const { return *plugin_; }

    vst3::tresult setup(double rate, vst3::int32 block = 512) {
        vst3::ProcessSetup s{0, vst3::kSample32, block, rate};
        return plugin_->setupProcessing(&s);
    }

    // The running application's host line and sound text (none while nothing runs).
    std::optional<std::string> host_line() {
        std::lock_guard guard(plugin_->kept()->lock);
        if (!plugin_->kept()->kept) return std::nullopt;
        return plugin_->kept()->kept->app.app().host_name;
    }

    BuildLog log;
    // For the real engines: the piano's effort, when not the application's own (set before the
    // application is made).
    std::optional<korvane::Quality> piano_quality;
    // The services the application was made with: its clock is moved by hand, on the thread
    // that runs the editor, under the plug-in's lock.
    korvane_live_test::World& world() { return world_; }

private:
    static int next_folder() {
        static std::atomic<int> n{0};
        return n++;
    }

    korvane_test::TempFolder dir_;
    korvane_live_test::World world_;
    std::optional<korvane_test::TestEngine::Options> engine_;
    Plugin* plugin_ = nullptr;
};

}  // namespace korvane_vst::testing
