/*
 * Lends decoders out under a lock and a condition variable, building them lazily up to a limit. A
 * lease's destructor hands its decoder back, which wakes one waiting acquire().
 */
#include "scoring/decoder_pool.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <stdexcept>

namespace kestrune::server {

DecoderPool::Lease::~Lease()
{
    if (_decoder)
        _pool->giveBack(_decoder);
}

// A limit of 0 becomes 1; otherwise acquire() would wait forever.
DecoderPool::DecoderPool(Factory factory, size_t maxDecoders) : _factory(std::move(factory)), _maxDecoders(std::max<size_t>(maxDecoders, 1)) {}

DecoderPool::~DecoderPool()
{
    // Frees idle decoders only, so every lease must end before its pool does.
    for (ps_decoder_t* decoder : _idle)
        ps_free(decoder);
}

DecoderPool::Lease DecoderPool::acquire()
{
    {
        std::unique_lock guard(_lock);
        _returned.wait(guard, [this] { return !_idle.empty() || _built < _maxDecoders; });
        if (!_idle.empty()) {
            ps_decoder_t* decoder = _idle.back();
            _idle.pop_back();
            return Lease(*this, decoder);
        }
        // Claims the slot before unlocking, so that simultaneous builds cannot exceed the limit.
        ++_built;
    }
    ps_decoder_t* decoder = _factory();
    if (!decoder) {
        {
            std::lock_guard guard(_lock);
            --_built;
        }
        // The freed slot lets a waiter try building.
        _returned.notify_one();
        throw std::runtime_error("the speech decoder could not be set up");
    }
    return Lease(*this, decoder);
}

void DecoderPool::giveBack(ps_decoder_t* decoder)
{
    {
        std::lock_guard guard(_lock);
        _idle.push_back(decoder);
    }
    _returned.notify_one();
}

size_t DecoderPool::built()
{
    std::lock_guard guard(_lock);
    return _built;
}

} // namespace kestrune::server
