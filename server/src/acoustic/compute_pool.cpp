#include "acoustic/compute_pool.h"

#include <atomic>
#include <exception>

namespace kestrune::server {

struct ComputePool::Job {
    void (*task)(void*, size_t) = nullptr;
    void* context = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;
    std::exception_ptr error;
};

ComputePool::ComputePool(unsigned threads)
{
    for (unsigned i = 1; i < std::max(1u, threads); ++i)
        _workers.emplace_back([this] { work(); });
}

ComputePool::~ComputePool()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    for (auto& worker : _workers)
        worker.join();
}

void ComputePool::drain(Job& job)
{
    for (;;) {
        const size_t index = job.next.fetch_add(1);
        if (index >= job.count)
            return;
        std::exception_ptr error;
        try {
            job.task(job.context, index);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(job.mutex);
        if (error && !job.error)
            job.error = error;
        if (++job.done == job.count)
            job.finished.notify_all();
    }
}

void ComputePool::work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            if (_stopping)
                return;
            job = _jobs.front();
            // Every task handed out: the job leaves the queue; those working on it finish it.
            if (job->next.load() >= job->count)
                _jobs.pop_front();
        }
        drain(*job);
        std::lock_guard lock(_mutex);
        if (!_jobs.empty() && _jobs.front() == job)
            _jobs.pop_front();
    }
}

void ComputePool::runTasks(size_t count, void (*task)(void*, size_t), void* context)
{
    if (count == 0)
        return;
    auto job = std::make_shared<Job>();
    job->task = task;
    job->context = context;
    job->count = count;
    if (count > 1 && !_workers.empty()) {
        {
            std::lock_guard lock(_mutex);
            _jobs.push_back(job);
        }
        _wake.notify_all();
    }
    drain(*job);
    {
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->done == job->count; });
    }
    {
        std::lock_guard lock(_mutex);
        for (auto it = _jobs.begin(); it != _jobs.end(); ++it)
            if (*it == job) {
                _jobs.erase(it);
                break;
            }
    }
    if (job->error)
        std::rethrow_exception(job->error);
}

} // namespace kestrune::server
