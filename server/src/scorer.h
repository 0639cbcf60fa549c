#pragma once

#include <string>

namespace kestrune::server {

// Scores a recording against its sentence. Which one runs is chosen when the server starts.
class Scorer {
public:
    virtual ~Scorer() = default;
    virtual std::string name() const = 0;          // "azure" or "local"
    virtual bool configured() const = 0;           // set up and ready to score
    virtual bool reachable() const = 0;            // its service answers (a cheap check)
    virtual std::string region() const { return {}; }
};

} // namespace kestrune::server
