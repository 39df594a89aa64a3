/*
 * Holds the process-wide pointer to the running product and finds a product's pictures by file
 * name among the embedded files; a name not found there goes to fatal.
 */
#include "korvane/product/product.hpp"

#include <atomic>

#include "korvane/embedded/pictures.hpp"
#include "korvane_base/fatal.hpp"

namespace korvane::product {
namespace {

std::atomic<const Product*> current_product{nullptr};

std::string_view picture(std::string_view file) noexcept {
    for (const auto& f : korvane::embedded::pictures::files()) {
        if (f.name == file) return f.bytes;
    }
    korvane_base::fatal("a product picture is not built in");
}

}  // namespace

std::string_view Product::icon() const noexcept { return picture(icon_file); }
std::string_view Product::banner() const noexcept { return picture(banner_file); }

const Product& current() noexcept {
    const Product* p = current_product.load(std::memory_order_acquire);
    return p != nullptr ? *p : GUITAR;
}

bool set_current(const Product& product) noexcept {
    const Product* expected = nullptr;
    // The exchange succeeds only from null, so one of several racing calls wins and later ones get
    // false, even for the same record.
    return current_product.compare_exchange_strong(expected, &product, std::memory_order_acq_rel);
}

}  // namespace korvane::product
