// A fixed team of threads for one pass: the same job on every member, with barriers between steps.
#include "shared/worker_pool.hpp"

#include <string>
#include <system_error>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "shared/error.hpp"

namespace vell {

namespace {

inline void spin_pause() {
#if defined(__SSE2__) || defined(_M_X64)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Rounds of waiting at a barrier before sleeping: steps between barriers are
// short, but a machine with more threads than free cores must not burn them.
constexpr int spin_rounds = 2000;

}  // namespace

worker_pool::worker_pool(std::int32_t threads) : size_(threads < 1 ? 1 : threads) {
  errors_.resize(static_cast<std::size_t>(size_));
  try {
    for (std::int32_t member = 1; member < size_; ++member) {
      threads_.emplace_back([this, member] { serve(member); });
    }
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
    fail("threads", "cannot start " + std::to_string(size_) + " threads: " + e.what());
  }
}

worker_pool::~worker_pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void worker_pool::serve(std::int32_t member) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stopping_ || job_number_ != seen; });
    if (stopping_) return;
    seen = job_number_;
    const auto* job = job_;
    lock.unlock();
    execute(member, *job);
    lock.lock();
    if (--running_ == 0) done_.notify_one();
  }
}

void worker_pool::execute(std::int32_t member, const std::function<void(std::int32_t)>& job) {
  try {
    job(member);
  } catch (const abandoned&) {
    // Another member failed first; its exception is the one reported.
  } catch (...) {
    errors_[static_cast<std::size_t>(member)] = std::current_exception();
    abandon();
  }
}

void worker_pool::abandon() {
  broken_.store(true, std::memory_order_release);
  phase_.fetch_add(1, std::memory_order_acq_rel);
  phase_.notify_all();
  progress_.fetch_add(1, std::memory_order_acq_rel);
  progress_.notify_all();
}

void worker_pool::run(const std::function<void(std::int32_t)>& job) {
  if (size_ == 1) {
    job(0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    for (std::exception_ptr& e : errors_) e = nullptr;
    arrived_.store(0, std::memory_order_relaxed);
    broken_.store(false, std::memory_order_relaxed);
    job_ = &job;
    running_ = size_ - 1;
    ++job_number_;
  }
  start_.notify_all();
  execute(0, job);
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
    job_ = nullptr;
  }
  for (const std::exception_ptr& e : errors_) {
    if (e) std::rethrow_exception(e);
  }
}

void worker_pool::sync() {
  if (size_ == 1) return;
  if (broken_.load(std::memory_order_acquire)) throw abandoned{};
  const std::uint32_t phase = phase_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == size_) {
    arrived_.store(0, std::memory_order_relaxed);
    phase_.fetch_add(1, std::memory_order_acq_rel);
    phase_.notify_all();
  } else {
    for (int i = 0; i < spin_rounds && phase_.load(std::memory_order_acquire) == phase; ++i) {
      spin_pause();
    }
    while (phase_.load(std::memory_order_acquire) == phase) {
      phase_.wait(phase, std::memory_order_acquire);
    }
  }
  if (broken_.load(std::memory_order_acquire)) throw abandoned{};
}

void worker_pool::advance(std::atomic<std::int64_t>& counter) {
  counter.fetch_add(1, std::memory_order_acq_rel);
  progress_.fetch_add(1, std::memory_order_acq_rel);
  progress_.notify_all();
}

void worker_pool::await(const std::atomic<std::int64_t>& counter, std::int64_t target) {
  for (int i = 0;; ++i) {
    if (broken_.load(std::memory_order_acquire)) throw abandoned{};
    if (counter.load(std::memory_order_acquire) >= target) return;
    if (i < spin_rounds) {
      spin_pause();
      continue;
    }
    // Read the progress count before the last look at the counter: an
    // advance() after that look changes it, so the wait cannot miss it.
    const std::uint32_t seen = progress_.load(std::memory_order_acquire);
    if (counter.load(std::memory_order_acquire) >= target) return;
    if (broken_.load(std::memory_order_acquire)) throw abandoned{};
    progress_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace vell
