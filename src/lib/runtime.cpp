#include "lib/runtime.hpp"

#include <algorithm>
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
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) t.join();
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

Pool& workers() {
    static Pool pool(std::min(4u, hardware_threads()));
    return pool;
}

Pool& blocking_pool() {
    static Pool pool(std::min(8u, hardware_threads()));
    return pool;
}

}  // namespace

void spawn(Job job) { workers().post(std::move(job)); }
void spawn_blocking(Job job) { blocking_pool().post(std::move(job)); }

}  // namespace av::rt
