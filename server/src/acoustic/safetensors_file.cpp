#include "acoustic/safetensors_file.h"

#include "acoustic/acoustic_error.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <limits>

namespace kestrune::server {

static_assert(std::endian::native == std::endian::little, "tensors are read as little-endian floats");

namespace {

// A header past this is no model's: refuse it before reading it into memory.
constexpr std::uint64_t maxHeaderBytes = 64ull << 20;

std::uint64_t dtypeBytes(const std::string& dtype)
{
    static const std::map<std::string, std::uint64_t> sizes = {
        {"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8}, {"I32", 4}, {"I16", 2},
        {"I8", 1},  {"U8", 1},  {"BOOL", 1}, {"U16", 2}, {"U32", 4}, {"U64", 8}, {"F8_E4M3", 1}, {"F8_E5M2", 1}};
    auto found = sizes.find(dtype);
    return found == sizes.end() ? 0 : found->second;
}

} // namespace

std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) : _path(path)
{
    const std::string where = path.string();
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw AcousticModelError(where + " cannot be read: " + error.message());
    _file.open(path, std::ios::binary);
    if (!_file)
        throw AcousticModelError(where + " cannot be opened");
    if (size < 8)
        throw AcousticModelError(where + " is too short for a safetensors file (" + std::to_string(size) + " bytes)");
    unsigned char lengthBytes[8];
    _file.read(reinterpret_cast<char*>(lengthBytes), 8);
    std::uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = headerLength << 8 | lengthBytes[i];
    if (headerLength > maxHeaderBytes || headerLength > size - 8)
        throw AcousticModelError(where + " is truncated or no safetensors file: its header claims " + std::to_string(headerLength) +
                                 " bytes of " + std::to_string(size - 8));
    std::string header(headerLength, '\0');
    _file.read(header.data(), std::streamsize(headerLength));
    if (!_file)
        throw AcousticModelError(where + ": its header cannot be read");
    _dataStart = 8 + headerLength;
    const std::uint64_t dataBytes = size - _dataStart;

    nlohmann::json json;
    try {
        json = nlohmann::json::parse(header);
    } catch (const nlohmann::json::exception& e) {
        throw AcousticModelError(where + ": its header is not JSON (" + e.what() + ")");
    }
    if (!json.is_object())
        throw AcousticModelError(where + ": its header is not a JSON object");
    for (const auto& [name, entry] : json.items()) {
        if (name == "__metadata__")
            continue;
        const std::string what = where + ": tensor " + name;
        if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() || !entry.contains("shape") ||
            !entry["shape"].is_array() || !entry.contains("data_offsets") || !entry["data_offsets"].is_array() ||
            entry["data_offsets"].size() != 2)
            throw AcousticModelError(what + " lacks a dtype, a shape or its two data offsets");
        Tensor tensor;
        tensor.dtype = entry["dtype"].get<std::string>();
        const std::uint64_t elementBytes = dtypeBytes(tensor.dtype);
        if (!elementBytes)
            throw AcousticModelError(what + " has the unknown dtype " + tensor.dtype);
        std::uint64_t count = 1;
        for (const auto& dim : entry["shape"]) {
            if (!dim.is_number_unsigned())
                throw AcousticModelError(what + " has a shape that is not a list of sizes");
            const auto value = dim.get<std::uint64_t>();
            if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) || (value && count > dataBytes / value))
                throw AcousticModelError(what + " is larger than the file");
            count *= value;
            tensor.shape.push_back(std::int64_t(value));
        }
        for (const auto& offset : entry["data_offsets"])
            if (!offset.is_number_unsigned())
                throw AcousticModelError(what + " has data offsets that are not byte positions");
        tensor.begin = entry["data_offsets"][0].get<std::uint64_t>();
        tensor.end = entry["data_offsets"][1].get<std::uint64_t>();
        if (tensor.begin > tensor.end || tensor.end > dataBytes)
            throw AcousticModelError(what + " lies past the end of the file (truncated?)");
        if (count > dataBytes / elementBytes || tensor.end - tensor.begin != count * elementBytes)
            throw AcousticModelError(what + "'s byte range does not hold a " + tensor.dtype + " tensor of shape " + shapeText(tensor.shape));
        _tensors.emplace(name, std::move(tensor));
    }
}

std::vector<float> SafetensorsFile::readF32(const std::string& name, const std::vector<std::int64_t>& shape)
{
    const std::string what = _path.string() + ": tensor " + name;
    auto found = _tensors.find(name);
    if (found == _tensors.end())
        throw AcousticModelError(_path.string() + " has no tensor " + name);
    const Tensor& tensor = found->second;
    if (tensor.dtype != "F32")
        throw AcousticModelError(what + " is " + tensor.dtype + ", not F32");
    if (tensor.shape != shape)
        throw AcousticModelError(what + " has the shape " + shapeText(tensor.shape) + ", not " + shapeText(shape));
    std::vector<float> values((tensor.end - tensor.begin) / sizeof(float));
    _file.clear();
    _file.seekg(std::streamoff(_dataStart + tensor.begin));
    _file.read(reinterpret_cast<char*>(values.data()), std::streamsize(tensor.end - tensor.begin));
    if (!_file)
        throw AcousticModelError(what + " cannot be read (the file was cut short?)");
    return values;
}

} // namespace kestrune::server
