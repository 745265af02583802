/*
 * Turns a safetensors file into float32 arrays by tensor name. `load` maps the file and `parse`
 * runs a Parser over its bytes: the length prefix and JSON header come first, then each tensor's
 * description becomes an Entry, and values are copied out only once every Entry has passed its
 * checks. Copying does no bounds checks of its own and relies on those made before it. `metadata`
 * stops after the header, so it neither checks nor reads tensors.
 */
#include "Safetensors.hpp"

#include "MappedFile.hpp"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <vector>

namespace tesmo::Safetensors {

namespace {

using Json = nlohmann::json;

enum class DiskType { f32, f16, bf16 };

std::optional<DiskType> diskType(const std::string& name) {
    if (name == "F32")
        return DiskType::f32;
    if (name == "F16")
        return DiskType::f16;
    if (name == "BF16")
        return DiskType::bf16;
    return std::nullopt;
}

std::size_t diskItemSize(DiskType type) { return type == DiskType::f32 ? 4 : 2; }

// `begin` and `end` are byte offsets from the start of the data section, `end` exclusive. An Entry
// returned by `entry` lies inside that section and spans exactly the bytes its shape and type
// need.
struct Entry {
    std::string name;
    DiskType type;
    Shape shape;
    std::uint64_t begin;
    std::uint64_t end;
};

class Parser {
public:
    // Both arguments are kept as views, so the bytes and the name must outlive the Parser.
    Parser(std::span<const std::byte> file, std::string_view name) : file_(file), name_(name) {}

    // The parsed header, checked to be a JSON object; the data section follows it.
    Json header() {
        if (file_.size() < 8)
            fail("the file is " + std::to_string(file_.size()) + " bytes, shorter than its header length");
        // The length is eight little-endian bytes, so the loop starts from the last, most
        // significant one: 10 01 followed by six zeros (hex) gives 0x110, or 272.
        std::uint64_t headerLength = 0;
        for (int i = 7; i >= 0; --i)
            headerLength = (headerLength << 8) | static_cast<std::uint8_t>(file_[static_cast<std::size_t>(i)]);
        // Subtracting 8 from the size, known to be at least 8 by now, cannot wrap, whereas adding
        // 8 to a huge header length could.
        if (headerLength > file_.size() - 8)
            fail("header length " + std::to_string(headerLength) + " runs past the end of the file");

        const auto* text = reinterpret_cast<const char*>(file_.data() + 8);
        // The final `false` turns off parse exceptions: bad JSON comes back as a discarded value
        // and is reported through `fail` like the other errors.
        const Json header = Json::parse(text, text + headerLength, nullptr, false);
        if (header.is_discarded())
            fail("the header is not valid JSON");
        if (!header.is_object())
            fail("the header is not a JSON object");
        headerLength_ = headerLength;
        return header;
    }

    // `header` has to run first, since it sets the headerLength_ that locates the data section.
    WeightMap run() {
        const Json header = this->header();
        const std::span<const std::byte> data = file_.subspan(8 + headerLength_);
        std::vector<Entry> entries;
        for (const auto& [key, value] : header.items()) {
            if (key == "__metadata__")
                continue;
            entries.push_back(entry(key, value, data.size()));
        }
        checkOverlaps(entries);

        WeightMap tensors;
        for (const Entry& e : entries)
            tensors.emplace(e.name, read(e, data));
        return tensors;
    }

private:
    std::span<const std::byte> file_;
    std::string_view name_;
    std::uint64_t headerLength_ = 0;

    [[noreturn]] void fail(const std::string& reason) const {
        throw SafetensorsError("Weight file " + std::string(name_) + " is not a valid safetensors file: " + reason);
    }

    Entry entry(const std::string& key, const Json& value, std::size_t dataSize) const {
        const std::string where = "tensor " + key;
        if (!value.is_object())
            fail(where + " is not described by an object");
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || shape == value.end() || offsets == value.end())
            fail(where + " lacks dtype, shape or data_offsets");
        if (!dtype->is_string())
            fail(where + " has a dtype that is not a string");
        const auto type = diskType(dtype->get<std::string>());
        if (!type)
            fail(where + " has unsupported dtype " + dtype->get<std::string>());

        Entry e{key, *type, {}, 0, 0};
        if (!shape->is_array())
            fail(where + " has a shape that is not a list");
        for (const auto& extent : *shape) {
            // Negative and fractional extents are not unsigned numbers and fail here; the upper
            // limit keeps the cast to the signed extent from changing the value.
            if (!extent.is_number_unsigned() || extent.get<std::uint64_t>() > INT64_MAX)
                fail(where + " has an invalid extent in its shape");
            e.shape.push_back(static_cast<std::int64_t>(extent.get<std::uint64_t>()));
        }
        if (!offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
            !(*offsets)[1].is_number_unsigned())
            fail(where + " has invalid data_offsets");
        e.begin = (*offsets)[0].get<std::uint64_t>();
        e.end = (*offsets)[1].get<std::uint64_t>();
        if (e.begin > e.end || e.end > dataSize)
            fail(where + " has data offsets [" + std::to_string(e.begin) + ", " + std::to_string(e.end) +
                 "] outside the data section of " + std::to_string(dataSize) + " bytes");

        // Starts from the size of one element and multiplies in each extent: F16 with shape [2, 3]
        // needs 2 * 2 * 3 = 12 bytes, so offsets [100, 112] match. An empty shape needs one
        // element, and a zero extent brings the total to 0, which requires begin == end.
        std::uint64_t bytes = diskItemSize(e.type);
        for (const auto extent : e.shape)
            if (__builtin_mul_overflow(bytes, static_cast<std::uint64_t>(extent), &bytes))
                fail(where + " has a shape too large to hold");
        if (bytes != e.end - e.begin)
            fail(where + " of shape " + describe(e.shape) + " needs " + std::to_string(bytes) + " bytes but holds " +
                 std::to_string(e.end - e.begin));
        return e;
    }

    // Once sorted by start, comparing neighbours is enough: if a range reaches into any later one,
    // it also reaches into the next. [0, 8) and [8, 12) only touch and pass. Empty ranges share no
    // bytes and are left out.
    void checkOverlaps(std::vector<Entry>& entries) const {
        std::vector<const Entry*> byStart;
        for (const Entry& e : entries)
            if (e.end > e.begin)
                byStart.push_back(&e);
        std::sort(byStart.begin(), byStart.end(), [](const Entry* a, const Entry* b) { return a->begin < b->begin; });
        for (std::size_t i = 1; i < byStart.size(); ++i)
            if (byStart[i]->begin < byStart[i - 1]->end)
                fail("tensors " + byStart[i - 1]->name + " and " + byStart[i]->name + " overlap");
    }

    static Array read(const Entry& e, std::span<const std::byte> data) {
        Array array = Array::uninitialized(e.shape);
        float* out = array.data<float>();
        const std::byte* in = data.data() + e.begin;
        const auto count = static_cast<std::size_t>(array.size());
        if (count == 0)
            return array;  // nothing to copy, and an empty buffer may have no address
        switch (e.type) {
        case DiskType::f32:
            std::memcpy(out, in, count * 4);
            break;
        case DiskType::f16: {
            // The data section starts wherever the header ends, so its values may be unaligned;
            // they are copied into a proper buffer before being converted.
            std::vector<Half> halves(count);
            std::memcpy(halves.data(), in, count * 2);
            toFloat(halves, array.values<float>());
            break;
        }
        case DiskType::bf16:
            for (std::size_t i = 0; i < count; ++i) {
                std::uint16_t bits;
                std::memcpy(&bits, in + 2 * i, 2);
                out[i] = floatFromBFloat16(bits);
            }
            break;
        }
        return array;
    }
};

} // namespace

WeightMap parse(std::span<const std::byte> file, std::string_view name) { return Parser(file, name).run(); }

WeightMap load(const std::filesystem::path& path) {
    const MappedFile file(path);
    return parse(file.bytes(), path.filename().string());
}

// A file without a `__metadata__` object gives an empty map, and entries whose value is not a
// string are skipped rather than rejected. A malformed header still throws.
std::map<std::string, std::string> metadata(const std::filesystem::path& path) {
    const MappedFile file(path);
    const Json header = Parser(file.bytes(), path.filename().string()).header();
    std::map<std::string, std::string> entries;
    if (const auto it = header.find("__metadata__"); it != header.end() && it->is_object())
        for (const auto& [key, value] : it->items())
            if (value.is_string())
                entries.emplace(key, value.get<std::string>());
    return entries;
}

} // namespace tesmo::Safetensors
