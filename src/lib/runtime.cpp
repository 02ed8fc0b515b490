#include "lib/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace av::rt {
namespace {

class Pool {
public:
    explicit Pool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() { stop(); }

    // Ends the threads once each has finished the job it runs; the jobs not
    // yet begun are dropped. Later posts are kept and never run.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

    void post(Job job) {
        // Notified under the lock: once the pool's destructor holds the lock,
        // no poster is still inside notify_one on a condition about to go.
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

private:
    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

unsigned hardware_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

// A fault of the program, not an error for the page.
[[noreturn]] void fault(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace

struct Runtime::Pools {
    Pool workers{std::min(4u, hardware_threads())};
    Pool blocking{std::min(8u, hardware_threads())};
};

namespace {

// The pools of the runtime that runs: set by its construction, cleared by its
// destruction once its threads are joined. It owns nothing.
std::atomic<Runtime::Pools*> running{nullptr};

Runtime::Pools& running_pools() {
    Runtime::Pools* pools = running.load(std::memory_order_acquire);
    if (!pools) fault("no runtime is running");
    return *pools;
}

}  // namespace

Runtime::Runtime() : pools_(std::make_unique<Pools>()) {
    Pools* none = nullptr;
    if (!running.compare_exchange_strong(none, pools_.get(), std::memory_order_acq_rel)) {
        fault("a second runtime was started while one runs");
    }
}

void Runtime::stop() {
    pools_->workers.stop();
    pools_->blocking.stop();
}

Runtime::~Runtime() {
    // The threads stop first: work still running may post more work meanwhile.
    stop();
    running.store(nullptr, std::memory_order_release);
}

void spawn(Job job) { running_pools().workers.post(std::move(job)); }
void spawn_blocking(Job job) { running_pools().blocking.post(std::move(job)); }

}  // namespace av::rt
