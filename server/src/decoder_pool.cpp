/*
 * Lends speech decoders from a stack of idle ones, building one only when the stack is empty; a
 * lease's destructor returns its decoder, so the pool must outlive its leases.
 */
#include "decoder_pool.h"

#include <pocketsphinx.h>

#include <stdexcept>

namespace kestrune::server {

DecoderPool::Lease::~Lease()
{
    if (_decoder)
        _pool->giveBack(_decoder);
}

DecoderPool::DecoderPool(Factory factory, size_t maxIdle) : _factory(std::move(factory)), _maxIdle(maxIdle) {}

DecoderPool::~DecoderPool()
{
    for (ps_decoder_t* decoder : _idle)
        ps_free(decoder);
}

DecoderPool::Lease DecoderPool::acquire()
{
    {
        std::lock_guard guard(_lock);
        if (!_idle.empty()) {
            ps_decoder_t* decoder = _idle.back();
            _idle.pop_back();
            return Lease(*this, decoder);
        }
    }
    ps_decoder_t* decoder = _factory();
    if (!decoder)
        throw std::runtime_error("the speech decoder could not be set up");
    return Lease(*this, decoder);
}

void DecoderPool::giveBack(ps_decoder_t* decoder)
{
    {
        std::lock_guard guard(_lock);
        if (_idle.size() < _maxIdle) {
            _idle.push_back(decoder);
            return;
        }
    }
    // Reached only when _maxIdle decoders are already idle. The guard's scope has ended, so
    // freeing this one holds up no other thread.
    ps_free(decoder);
}

} // namespace kestrune::server
