/*
 * Plans FFTW transforms under one process-wide lock, then runs them on the caller's arrays without
 * it. Shared plans sit in a map per precision, keyed by length and alignment, and gain a direction
 * when somebody first asks for it; unshared plans and batches belong to their owner and take the
 * lock again when destroyed. A RealFft direction reaches the threads that run it through an atomic
 * pointer, stored with release and loaded with acquire. A length below 2 or a null plan from FFTW
 * ends in fatal.
 */
#include "korvane_base/fft.hpp"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <vector>

#include "korvane_base/fatal.hpp"

namespace korvane_base::fft {

// Complete only in this source, so the constructor can be public for make_shared and make_unique
// while code elsewhere cannot create the Token it demands.
template <typename T>
struct RealFft<T>::Token {};

namespace {

// FFTW's planner (and plan destruction) must not run on two threads at once.
std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

constexpr unsigned kFlags = FFTW_ESTIMATE | FFTW_UNALIGNED;
// Planned on aligned arrays, and run only on such: no scratch buffers needed.
constexpr unsigned kAlignedFlags = FFTW_ESTIMATE;

// Arrays the planner is shown but never touches (FFTW_ESTIMATE neither reads nor writes them):
// left uninitialised, so planning a long transform does not clear megabytes it never uses.
template <typename U>
class PlanningArray {
public:
    explicit PlanningArray(std::size_t n)
        : p_(static_cast<U*>(::operator new(n * sizeof(U), std::align_val_t{kAlignment}))) {}
    // Must pass the same alignment as the allocation, since aligned and plain operator delete are
    // not interchangeable.
    ~PlanningArray() { ::operator delete(p_, std::align_val_t{kAlignment}); }
    PlanningArray(const PlanningArray&) = delete;
    PlanningArray& operator=(const PlanningArray&) = delete;
    U* data() const noexcept { return p_; }

private:
    U* p_;
};

// Picks the FFTW functions by precision: fftwf_ for float, fftw_ for double. Plans travel as void*
// so that the header need not include fftw3.h.
template <typename T>
struct Api;

template <>
struct Api<float> {
    using Plan = fftwf_plan;
    static Plan r2c(std::size_t n, unsigned flags) {
        PlanningArray<float> in(n);
        // A real signal of n samples has n / 2 + 1 distinct bins, the rest being their conjugates:
        // 5 bins for n = 8, 4 for n = 7.
        PlanningArray<std::complex<float>> out(n / 2 + 1);
        // The planning arrays die on return, so the plan may only be run through the execute calls
        // that name their arrays, as run_r2c does.
        return fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data(), reinterpret_cast<fftwf_complex*>(out.data()), flags);
    }
    static Plan c2r(std::size_t n, unsigned flags) {
        PlanningArray<std::complex<float>> in(n / 2 + 1);
        PlanningArray<float> out(n);
        return fftwf_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(in.data()), out.data(), flags);
    }
    static void run_r2c(void* p, const float* in, std::complex<float>* out) {
        // The cast only satisfies FFTW's signature: an out-of-place real-to-complex transform
        // leaves its input alone.
        fftwf_execute_dft_r2c(static_cast<Plan>(p), const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
    }
    static void run_c2r(void* p, std::complex<float>* in, float* out) {
        fftwf_execute_dft_c2r(static_cast<Plan>(p), reinterpret_cast<fftwf_complex*>(in), out);
    }
    static void destroy(void* p) { fftwf_destroy_plan(static_cast<Plan>(p)); }
};

template <>
struct Api<double> {
    using Plan = fftw_plan;
    static Plan r2c(std::size_t n, unsigned flags) {
        PlanningArray<double> in(n);
        PlanningArray<std::complex<double>> out(n / 2 + 1);
        return fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), reinterpret_cast<fftw_complex*>(out.data()), flags);
    }
    static Plan c2r(std::size_t n, unsigned flags) {
        PlanningArray<std::complex<double>> in(n / 2 + 1);
        PlanningArray<double> out(n);
        return fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(in.data()), out.data(), flags);
    }
    static void run_r2c(void* p, const double* in, std::complex<double>* out) {
        fftw_execute_dft_r2c(static_cast<Plan>(p), const_cast<double*>(in), reinterpret_cast<fftw_complex*>(out));
    }
    static void run_c2r(void* p, std::complex<double>* in, double* out) {
        fftw_execute_dft_c2r(static_cast<Plan>(p), reinterpret_cast<fftw_complex*>(in), out);
    }
    static void destroy(void* p) { fftw_destroy_plan(static_cast<Plan>(p)); }
};

}  // namespace

namespace {

// Transforms planned so far, per precision.
template <typename T>
std::atomic<std::size_t> planned_count{0};

}  // namespace

template <typename T>
RealFft<T>::RealFft(Token, std::size_t n, bool aligned) : n_(n), aligned_(aligned) {}

// Plans each requested direction that is still missing, so a length first asked for as forward
// gains its inverse later. The relaxed checks suffice because writers hold the planner's lock; the
// release stores publish the finished plan to forward() and inverse(), which take no lock.
template <typename T>
void RealFft<T>::make(Token, Uses uses) const {
    const unsigned flags = aligned_ ? kAlignedFlags : kFlags;
    if (uses != Uses::inverse && !forward_plan_.load(std::memory_order_relaxed)) {
        void* p = Api<T>::r2c(n_, flags);
        if (!p) korvane_base::fatal("fft plan");
        planned_count<T>.fetch_add(1, std::memory_order_relaxed);
        forward_plan_.store(p, std::memory_order_release);
    }
    if (uses != Uses::forward && !inverse_plan_.load(std::memory_order_relaxed)) {
        void* p = Api<T>::c2r(n_, flags);
        if (!p) korvane_base::fatal("fft plan");
        planned_count<T>.fetch_add(1, std::memory_order_relaxed);
        inverse_plan_.store(p, std::memory_order_release);
    }
}

template <typename T>
RealFft<T>::~RealFft() {
    // Destroying a plan touches FFTW's shared planner state, so an owner must not drop an unshared
    // plan while holding this non-recursive lock.
    std::lock_guard lock(planner_lock());
    if (void* p = forward_plan_.load(std::memory_order_relaxed)) Api<T>::destroy(p);
    if (void* p = inverse_plan_.load(std::memory_order_relaxed)) Api<T>::destroy(p);
}

namespace {

// Plans stay alive for the whole process once made: they are few (one per length and kind) and
// sharing them keeps every convolver of a room on the same tables.
template <typename T>
std::shared_ptr<const RealFft<T>> shared_plan(std::size_t n, bool aligned, Uses uses, typename RealFft<T>::Token token) {
    if (n < 2) korvane_base::fatal("fft size");
    // Each precision has its own map, and the alignment is part of the key: length 1024 can have
    // two entries, as an aligned plan must not serve callers with arbitrary arrays.
    static std::map<std::pair<std::size_t, bool>, std::shared_ptr<const RealFft<T>>> plans;
    std::lock_guard lock(planner_lock());
    auto& slot = plans[{n, aligned}];
    if (!slot) slot = std::make_shared<const RealFft<T>>(token, n, aligned);
    // Runs for an existing entry too, because it may lack a direction in `uses`. The lock is
    // already held, so make() must not take it.
    slot->make(token, uses);
    return slot;
}

}  // namespace

template <typename T>
std::shared_ptr<const RealFft<T>> RealFft<T>::plan(std::size_t n, Uses uses) {
    return shared_plan<T>(n, false, uses, Token{});
}

template <typename T>
std::shared_ptr<const RealFft<T>> RealFft<T>::plan_aligned(std::size_t n, Uses uses) {
    return shared_plan<T>(n, true, uses, Token{});
}

template <typename T>
std::unique_ptr<const RealFft<T>> RealFft<T>::plan_unshared(std::size_t n) {
    if (n < 2) korvane_base::fatal("fft size");
    std::lock_guard lock(planner_lock());
    auto plan = std::make_unique<const RealFft<T>>(Token{}, n, false);
    plan->make(Token{}, Uses::forward);
    return plan;
}

// Counts directions, not lengths: a first plan(1024) with Uses::both adds 2, and asking again adds
// nothing.
template <typename T>
std::size_t RealFft<T>::planned() noexcept {
    return planned_count<T>.load(std::memory_order_relaxed);
}

template <typename T>
void RealFft<T>::forward(const T* in, std::complex<T>* out) const noexcept {
    void* p = forward_plan_.load(std::memory_order_acquire);
    if (!p) korvane_base::fatal("forward transform on an fft plan made without one");
    Api<T>::run_r2c(p, in, out);
}

// Both checks come before the transform, so a refused spectrum is still intact. For n = 8 bins 0
// and 4 must be real; for n = 7 only bin 0, as an odd length has no middle bin. A NaN imaginary
// part there is refused as well.
template <typename T>
bool RealFft<T>::inverse(std::complex<T>* in, T* out) const noexcept {
    void* p = inverse_plan_.load(std::memory_order_acquire);
    if (!p) korvane_base::fatal("inverse transform on an fft plan made without one");
    if (in[0].imag() != T(0)) return false;
    if (n_ % 2 == 0 && in[n_ / 2].imag() != T(0)) return false;
    Api<T>::run_c2r(p, in, out);
    return true;
}

// A stride below the count would make transforms overlap: with 4 transforms and a stride of 3,
// point 0 of transform 3 and point 1 of transform 0 would both be element 3. A larger stride
// leaves unused elements at the end of each row.
ComplexBatch::ComplexBatch(std::size_t n, std::size_t count, std::size_t in_stride, std::size_t out_stride, Sign sign) {
    if (n < 2 || count == 0 || in_stride < count || out_stride < count) korvane_base::fatal("fft batch layout");
    const int size = static_cast<int>(n);
    std::lock_guard lock(planner_lock());
    PlanningArray<std::complex<float>> in(n * in_stride), out(n * out_stride);
    // The stride steps between points of one transform, and the distance of 1 between neighbouring
    // transforms.
    plan_ = fftwf_plan_many_dft(1, &size, static_cast<int>(count), reinterpret_cast<fftwf_complex*>(in.data()), nullptr,
                                static_cast<int>(in_stride), 1, reinterpret_cast<fftwf_complex*>(out.data()), nullptr,
                                static_cast<int>(out_stride), 1, sign == Sign::kForward ? FFTW_FORWARD : FFTW_BACKWARD,
                                kAlignedFlags);
    if (!plan_) korvane_base::fatal("fft plan");
}

ComplexBatch::~ComplexBatch() {
    std::lock_guard lock(planner_lock());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

// The input is left unchanged despite the cast, since the plan is complex and out of place.
void ComplexBatch::run(const std::complex<float>* in, std::complex<float>* out) const noexcept {
    fftwf_execute_dft(static_cast<fftwf_plan>(plan_), reinterpret_cast<fftwf_complex*>(const_cast<std::complex<float>*>(in)),
                      reinterpret_cast<fftwf_complex*>(out));
}

// The member bodies are visible only here, so these two precisions are the ones other sources can
// link against.
template class RealFft<float>;
template class RealFft<double>;

}  // namespace korvane_base::fft
