// A fixed team of threads for one pass: the same job on every member, with barriers between steps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vell {

class worker_pool {
 public:
  // `threads` members (at least 1): the calling thread is member 0, the
  // others are started here and live until the pool is destroyed.
  explicit worker_pool(std::int32_t threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  std::int32_t size() const { return size_; }

  // Runs job(member) on every member and returns when all have finished.
  // When a member throws, the others leave at their next sync() and the
  // exception of the lowest such member is rethrown here. Not reentrant.
  void run(const std::function<void(std::int32_t)>& job);

  // Inside a job: returns once every member has reached it; all members must
  // call it equally often.
  void sync();

  // Inside a job, hand-offs finer than a barrier: advance() adds one to a
  // counter the members share; await() returns once it holds at least
  // `target`, or leaves like sync() when another member failed.
  void advance(std::atomic<std::int64_t>& counter);
  void await(const std::atomic<std::int64_t>& counter, std::int64_t target);

 private:
  struct abandoned {};  // thrown by sync() when another member failed

  void serve(std::int32_t member);
  void execute(std::int32_t member, const std::function<void(std::int32_t)>& job);
  void abandon();

  std::int32_t size_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(std::int32_t)>* job_ = nullptr;
  std::uint64_t job_number_ = 0;
  std::int32_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::exception_ptr> errors_;

  std::atomic<std::int32_t> arrived_{0};
  std::atomic<std::uint32_t> phase_{0};
  std::atomic<bool> broken_{false};
  std::atomic<std::uint32_t> progress_{0};  // raised by every advance(), wakes await()
};

}  // namespace vell
