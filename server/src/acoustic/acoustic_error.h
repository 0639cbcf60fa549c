#pragma once

#include <stdexcept>

namespace kestrune::server {

// The acoustic model could not be read or run; the message is a sentence naming the file and
// what is wrong with it.
class AcousticModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrune::server
