#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kestrune::server {

// A safetensors file: an 8-byte little-endian header length, a JSON header naming each tensor's
// dtype, shape and byte range, then the tensors' bytes. Opening checks the whole header against
// the file's size; reading a tensor checks its dtype and shape against what the caller expects.
// Every refusal is an AcousticModelError naming the file and the tensor.
class SafetensorsFile {
public:
    struct Tensor {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::uint64_t begin = 0; // byte range in the data part, after the header
        std::uint64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path& path);

    const std::map<std::string, Tensor>& tensors() const { return _tensors; }

    // The F32 tensor of that name, which must have exactly that shape.
    std::vector<float> readF32(const std::string& name, const std::vector<std::int64_t>& shape);

private:
    std::filesystem::path _path;
    std::ifstream _file;
    std::uint64_t _dataStart = 0;
    std::map<std::string, Tensor> _tensors;
};

// "[768, 48, 128]"
std::string shapeText(const std::vector<std::int64_t>& shape);

} // namespace kestrune::server
