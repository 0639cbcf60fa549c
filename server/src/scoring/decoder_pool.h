#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct ps_decoder_s ps_decoder_t;

namespace kestrune::server {

// PocketSphinx decoders of one configuration, lent to one request at a time. At most
// maxDecoders are ever built; a request that finds none idle builds one while fewer exist, and
// waits for one to come back otherwise.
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
    DecoderPool(Factory factory, size_t maxDecoders);
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // Throws std::runtime_error when no decoder can be built.
    Lease acquire();

private:
    void giveBack(ps_decoder_t* decoder);

    Factory _factory;
    size_t _maxDecoders;
    std::mutex _lock; // guards _idle and _built; decoders are built and used outside it
    std::condition_variable _returned;
    size_t _built = 0;
    std::vector<ps_decoder_t*> _idle;

public:
    // How many decoders exist now, idle or lent.
    size_t built();
};

} // namespace kestrune::server
