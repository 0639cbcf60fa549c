#pragma once

#include <future>
#include <utility>

namespace kestrune::server {

// Lowers the calling thread's scheduling priority (and so that of the programs it starts), for
// work that must yield the processor to scoring. It cannot be raised again without privileges:
// call it only on a thread of its own.
void lowerThisThreadPriority();

// Runs work on a thread of its own below normal priority and waits for it; what it throws passes on.
template <class Work>
auto belowNormal(Work work)
{
    return std::async(std::launch::async, [work = std::move(work)]() mutable {
               lowerThisThreadPriority();
               return work();
           })
        .get();
}

} // namespace kestrune::server
