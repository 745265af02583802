/*
 * Builds safetensors images in memory, as a length field, a JSON header and data bytes, and gives
 * them to the parser; two tests go through real files instead. Bad input has to end in the
 * library's own error with a readable message, while good input has to give exact shapes and
 * values. The two helpers below produce the image and its header entries, and they check nothing,
 * so a test can make any part wrong on purpose.
 */
#include "Safetensors.hpp"
#include "SafetensorsWriter.hpp"
#include "TestSupport.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using namespace tesmo;

namespace {

// A file made of a header length, the given header text and `dataBytes` bytes.
std::vector<std::byte> file(const std::string& header, std::size_t dataBytes, std::uint64_t length = UINT64_MAX) {
    // UINT64_MAX stands for "use the real header size", so a test that wants a huge false length
    // has to pass something else, such as UINT64_MAX - 1.
    if (length == UINT64_MAX)
        length = header.size();
    std::vector<std::byte> bytes(8);
    // The length is written lowest byte first whatever the host order: 1000 is 0x3e8 and becomes
    // e8 03 followed by six zeros.
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::byte>((length >> (8 * i)) & 0xff);
    for (const char c : header)
        bytes.push_back(static_cast<std::byte>(c));
    bytes.resize(bytes.size() + dataBytes, std::byte{0});
    return bytes;
}

// Makes one header entry without the outer braces, so callers can join several with commas. Shape
// and offsets go in as raw JSON text, which lets a case pass "3" or "[1.5]"; nothing is escaped.
std::string tensor(const std::string& name, const std::string& dtype, const std::string& shape,
                   const std::string& offsets) {
    return "\"" + name + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":" + offsets + "}";
}

struct Malformed {
    const char* what;
    std::vector<std::byte> bytes;
};

} // namespace

TEST(Safetensors, MalformedFilesAreErrorsNotCrashes) {
    const std::string ok = tensor("a", "F32", "[2]", "[0,8]");
    // The less obvious cases aim at wrapping arithmetic. A length of 2^64 - 2 plus the 8-byte
    // prefix wraps to 6, and 2^32 * 2^32 elements wrap to 0, which would agree with the empty
    // range [0,0]. "Truncated header" lacks just the closing brace. In "overlapping ranges" each
    // tensor is valid alone, but bytes 4 to 8 belong to both.
    const Malformed cases[] = {
        {"empty file", {}},
        {"shorter than the length field", std::vector<std::byte>(5)},
        {"header length past the end", file("{}", 0, 1000)},
        {"header length near 2^64", file("{}", 0, UINT64_MAX - 1)},
        {"truncated header", file("{" + ok, 8)},
        {"header not an object", file("[1,2]", 0)},
        {"header not JSON", file("\x01\xff#garbage", 0)},
        {"unknown dtype", file("{" + tensor("a", "I8", "[2]", "[0,2]") + "}", 2)},
        {"dtype not a string", file("{\"a\":{\"dtype\":4,\"shape\":[1],\"data_offsets\":[0,4]}}", 4)},
        {"missing shape", file("{\"a\":{\"dtype\":\"F32\",\"data_offsets\":[0,4]}}", 4)},
        {"tensor not an object", file("{\"a\":[1]}", 0)},
        {"negative extent", file("{" + tensor("a", "F32", "[-1]", "[0,4]") + "}", 4)},
        {"fractional extent", file("{" + tensor("a", "F32", "[1.5]", "[0,4]") + "}", 4)},
        {"shape not a list", file("{" + tensor("a", "F32", "3", "[0,12]") + "}", 12)},
        {"offsets past the end", file("{" + tensor("a", "F32", "[2]", "[0,8]") + "}", 4)},
        {"offsets reversed", file("{" + tensor("a", "F32", "[0]", "[8,0]") + "}", 8)},
        {"three offsets", file("{" + tensor("a", "F32", "[2]", "[0,4,8]") + "}", 8)},
        {"wrong byte count", file("{" + tensor("a", "F32", "[2,2]", "[0,12]") + "}", 16)},
        {"shape overflows", file("{" + tensor("a", "F32", "[4294967296,4294967296]", "[0,0]") + "}", 0)},
        {"overlapping ranges",
         file("{" + tensor("a", "F32", "[2]", "[0,8]") + "," + tensor("b", "F32", "[2]", "[4,12]") + "}", 12)},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        // A try block instead of EXPECT_THROW, because the message is checked too: it must contain
        // the name given to parse. ADD_FAILURE does not stop the loop, so the remaining cases
        // still run.
        try {
            Safetensors::parse(c.bytes, "model.safetensors");
            ADD_FAILURE() << "accepted";
        } catch (const SafetensorsError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Weight file model.safetensors is not a valid"))
                << e.what();
        }
    }
}

TEST(Safetensors, ReadsAWellFormedFileByHand) {
    // Two tensors out of order in the data section, an empty one, metadata and
    // header padding.
    std::string header = "{\"__metadata__\":{\"format\":\"pt\"}," + tensor("b", "F32", "[1]", "[8,12]") + "," +
                         tensor("a", "F32", "[2]", "[0,8]") + "," + tensor("e", "F32", "[0,3]", "[12,12]") + "}  ";
    std::vector<std::byte> bytes = file(header, 12);
    const float values[] = {1.5f, -2.0f, 7.0f};
    // Data starts after the 8-byte length and the whole header, including its two trailing spaces.
    // Offsets count from there, so "a" gets the first two floats and "b" the third, although "b"
    // is listed first.
    std::memcpy(bytes.data() + 8 + header.size(), values, sizeof values);

    const WeightMap tensors = Safetensors::parse(bytes, "x");
    // Three, not four: the metadata entry must not show up as a tensor.
    ASSERT_EQ(tensors.size(), 3u);
    EXPECT_EQ(tensors.at("a").shape(), (Shape{2}));
    EXPECT_EQ(tensors.at("a").at(0), 1.5f);
    EXPECT_EQ(tensors.at("a").at(1), -2.0f);
    EXPECT_EQ(tensors.at("b").at(0), 7.0f);
    EXPECT_EQ(tensors.at("e").shape(), (Shape{0, 3}));
}

TEST(Safetensors, EmptyTensorsOfEveryTypeReadAsEmpty) {
    // Nothing is copied for them: an empty buffer may have no address at all.
    const std::string header = "{" + tensor("h", "F16", "[0]", "[0,0]") + "," + tensor("b", "BF16", "[3,0]", "[0,0]") +
                               "," + tensor("f", "F32", "[0,2]", "[0,0]") + "," + tensor("one", "F16", "[1]", "[0,2]") +
                               "}";
    std::vector<std::byte> bytes = file(header, 2);
    // This is the high byte of the last two, and the low one stays zero, giving 0x3c00. The empty
    // tensors share offset 0 with "one", so an empty range must not count as an overlap.
    bytes.back() = std::byte{0x3c};  // half-precision 1.0
    const WeightMap tensors = Safetensors::parse(bytes, "x");
    EXPECT_EQ(tensors.at("h").shape(), (Shape{0}));
    EXPECT_EQ(tensors.at("b").shape(), (Shape{3, 0}));
    EXPECT_EQ(tensors.at("f").shape(), (Shape{0, 2}));
    EXPECT_EQ(tensors.at("one").at(0), 1.0f);
}

TEST(Safetensors, HalfAndBFloat16AreWidenedToFloat32) {
    test::TempDir dir;
    // Most values lose something when narrowed: 0.1 is inexact in both short formats, 1000.25
    // falls between two halves (their spacing there is 0.5), 3.0e-6 is below the smallest normal
    // half, and -70000 is beyond the largest, 65504.
    const Array values({2, 3}, {1.0f, -0.5f, 0.1f, 1000.25f, 3.0e-6f, -70000.0f});
    for (const auto type : {SafetensorsType::f32, SafetensorsType::f16, SafetensorsType::bf16}) {
        const auto path = dir / "w.safetensors";
        writeSafetensors(path, {{"w", values}}, type);
        const Array read = Safetensors::load(path).at("w");
        ASSERT_EQ(read.dtype(), DType::float32);
        ASSERT_EQ(read.shape(), values.shape());
        for (std::int64_t i = 0; i < values.size(); ++i) {
            const float v = values.at(i);
            float expected = v;
            // The expected half comes from the library's own conversions, so this checks that file
            // and reader agree with them, not that they are right. For BF16 the low 16 bits are
            // dropped: 1000.25 is 0x447a1000 and becomes 0x447a0000, or 1000.
            if (type == SafetensorsType::f16)
                expected = floatFromHalf(halfFromFloat(v));
            else if (type == SafetensorsType::bf16)  // the writer truncates
                expected = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & 0xffff0000u);
            EXPECT_EQ(read.at(i), expected) << "type " << static_cast<int>(type) << ", value " << i;
        }
    }
}

TEST(Safetensors, TruncatedCheckpointAndMissingFile) {
    test::TempDir dir;
    const auto path = dir / "cut.safetensors";
    // Works on a copy, since the next step cuts the file in half and the shared checkpoint must
    // stay whole.
    std::filesystem::copy_file(test::checkpointPath(), path);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    EXPECT_THROW(Safetensors::load(path), SafetensorsError);
    // Trouble with the path is reported as a filesystem error, apart from bad contents, so callers
    // can tell the two apart. A directory counts as the former.
    EXPECT_THROW(Safetensors::load(dir / "absent.safetensors"), std::filesystem::filesystem_error);
    EXPECT_THROW(Safetensors::load(dir.path()), std::filesystem::filesystem_error);
}
