#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <type_traits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::server {

// A fixed set of worker threads that the model's forward passes share. run() splits one step into
// tasks and the calling thread works on them too, so one request uses every core, while several
// requests at once queue their tasks here instead of starting threads of their own: the cores are
// never oversubscribed, however many scoring slots the server has.
class ComputePool {
public:
    // threads: how many threads work on one step, the caller included (at least 1).
    explicit ComputePool(unsigned threads);
    ~ComputePool();
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

    unsigned threads() const { return unsigned(_workers.size()) + 1; }

    // Calls task(0) … task(count - 1), each once, across the pool; returns when all are done.
    // The first exception a task throws is rethrown here (the others' tasks still finish).
    template <typename Task>
    void run(size_t count, Task&& task)
    {
        runTasks(count, [](void* context, size_t index) { (*static_cast<std::remove_reference_t<Task>*>(context))(index); },
                 const_cast<void*>(static_cast<const void*>(&task)));
    }

    // The same through a plain function pointer: no library template is made in the caller's
    // file, which the AVX2 forward pass relies on (see wav2vec2_forward_avx2.cpp).
    void runTasks(size_t count, void (*task)(void*, size_t), void* context);

private:
    struct Job;
    void work();
    static void drain(Job& job);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::shared_ptr<Job>> _jobs;
    bool _stopping = false;
    std::vector<std::thread> _workers;
};

} // namespace kestrune::server
