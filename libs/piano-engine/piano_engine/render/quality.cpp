/*
 * Gives each quality level its fixed text; a value outside the three, such as a bad cast, is
 * fatal.
 */
#include "piano_engine/render/quality.hpp"

#include "korvane_base/fatal.hpp"

namespace piano_engine::render {

std::string_view name(QualityLevel q) noexcept {
    switch (q) {
        case QualityLevel::Draft: return "Draft";
        case QualityLevel::Regular: return "Regular";
        case QualityLevel::Final: return "Final";
    }
    korvane_base::fatal("quality level outside Draft, Regular and Final");
}

}  // namespace piano_engine::render
