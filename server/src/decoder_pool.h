#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct ps_decoder_s ps_decoder_t;

namespace kestrune::server {

// PocketSphinx decoders of one configuration, lent to one request at a time. A request that
// finds none idle builds its own rather than wait; up to maxIdle are kept for later requests.
class DecoderPool {
public:
    using Factory = std::function<ps_decoder_t*()>;

    // Returns the decoder to its pool when it goes out of scope.
    class Lease {
    public:
        Lease(DecoderPool& pool, ps_decoder_t* decoder) : _pool(&pool), _decoder(decoder) {}
        Lease(Lease&& other) noexcept : _pool(other._pool), _decoder(other._decoder) { other._decoder = nullptr; }
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        ps_decoder_t* get() const { return _decoder; }

    private:
        DecoderPool* _pool;
        ps_decoder_t* _decoder;
    };

    // factory returns a new decoder or null when it cannot build one.
    DecoderPool(Factory factory, size_t maxIdle);
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // Throws std::runtime_error when no decoder can be built.
    Lease acquire();

private:
    void giveBack(ps_decoder_t* decoder);

    Factory _factory;
    size_t _maxIdle;
    std::mutex _lock; // guards _idle only; decoders are built and used outside it
    std::vector<ps_decoder_t*> _idle;
};

} // namespace kestrune::server
