/*
 * Turns planes of float samples into an audio file through FFmpeg, and picks an unused name for
 * it. Channel layouts become lists of speaker labels; comparing the source's list with the AAC
 * target's gives a channel order, which is then rearranged into FFmpeg's native order. Writing
 * runs in a fixed sequence: choose muxer, codec and sample format, open the encoder, create the
 * file and write its header, then pass blocks through a FIFO that cuts them into encoder frames,
 * flush, and write the trailer. MP3 leaves this path at once for its own encoder. FFmpeg errors
 * surface as BatchError encode carrying the destination's file name.
 */
#include "MediaEncoder.hpp"
#include "MediaEncoderAAC.hpp"

#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MP3Encoder.hpp"
#include "MediaLayer.hpp"
#include "SampleValues.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <ranges>
#include <new>
#include <string>
#include <system_error>

namespace tesmo::MediaEncoder {

namespace {

// Speaker names as Core Audio's layout tables use them; anything else a
// bitmap holds is named by its bit and so never matches a tag's speaker.
enum Label : int { L, R, C, LFE, Ls, Rs, Cs, Rls, Rrs, M, otherBit = 100 };

// Ties a layout tag to its speakers; the position of a label in the list is the position of that
// channel in the interleaved data.
struct TagEntry {
    std::uint32_t tag;
    std::vector<int> labels;
};

// Built on the first call and shared afterwards. Each tag aacTags returns, as well as monoTag and
// stereoTag, must stay in this table, because aacPlacement uses the entry it finds without testing
// for the end.
const std::vector<TagEntry>& knownTags() {
    static const std::vector<TagEntry> tags = {
        {monoTag, {M}},
        {stereoTag, {L, R}},
        {layoutTag(114, 3), {C, L, R}},                      // MPEG_3_0_B
        {layoutTag(113, 3), {L, R, C}},                      // MPEG_3_0_A
        {layoutTag(108, 4), {L, R, Ls, Rs}},                 // Quadraphonic
        {layoutTag(120, 5), {C, L, R, Ls, Rs}},              // MPEG_5_0_D
        {layoutTag(117, 5), {L, R, C, Ls, Rs}},              // MPEG_5_0_A
        {layoutTag(124, 6), {C, L, R, Ls, Rs, LFE}},         // MPEG_5_1_D
        {layoutTag(121, 6), {L, R, C, LFE, Ls, Rs}},         // MPEG_5_1_A
        {layoutTag(142, 7), {C, L, R, Ls, Rs, Cs, LFE}},     // AAC_6_1
        {layoutTag(188, 7), {L, R, C, LFE, Cs, Ls, Rs}},     // WAVE_6_1
        {layoutTag(183, 8), {C, L, R, Ls, Rs, Rls, Rrs, LFE}},  // AAC_7_1_B
        {layoutTag(189, 8), {L, R, C, LFE, Rls, Rrs, Ls, Rs}},  // WAVE_7_1
    };
    return tags;
}

// Target and assumed source tag by channel count, 3 to 8.
std::pair<std::uint32_t, std::uint32_t> aacTags(int channels) {
    // For 6 channels the target order is C L R Ls Rs LFE and a source without a layout is taken as
    // L R C LFE Ls Rs. The default stands for 8 alone: aacLayout has already dealt with 1 and 2
    // and refused counts outside 1 to 8.
    switch (channels) {
    case 3: return {layoutTag(114, 3), layoutTag(113, 3)};
    case 4: return {layoutTag(108, 4), layoutTag(108, 4)};
    case 5: return {layoutTag(120, 5), layoutTag(117, 5)};
    case 6: return {layoutTag(124, 6), layoutTag(121, 6)};
    case 7: return {layoutTag(142, 7), layoutTag(188, 7)};
    default: return {layoutTag(183, 8), layoutTag(189, 8)};
    }
}

// Reads four bytes as a little-endian number, whatever the host's byte order: 04 03 02 01 gives
// 0x01020304. A record too short to hold them reads as 0 instead of being overrun.
std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (bytes.size() < at + 4)
        return 0;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

// FFmpeg's channel bits are Core Audio's: 0 L, 1 R, 2 C, 3 LFE, 4/5 back
// (Core Audio's Ls/Rs), 8 back centre, 9/10 side. With only one surround pair
// present it is the pair Ls/Rs; with both, the back pair is the rear one.
std::vector<int> labelsOfBitmap(std::uint64_t mask) {
    // Decides what bits 4 and 5 mean. Mask 0x3F gives L R C LFE Ls Rs, while 0x63F, which adds
    // bits 9 and 10, gives L R C LFE Rls Rrs Ls Rs.
    const bool side = (mask & (AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT)) != 0;
    std::vector<int> labels;
    for (int bit = 0; bit < 64; ++bit) {
        if (!(mask >> bit & 1))
            continue;
        switch (bit) {
        case 0: labels.push_back(L); break;
        case 1: labels.push_back(R); break;
        case 2: labels.push_back(C); break;
        case 3: labels.push_back(LFE); break;
        case 4: labels.push_back(side ? Rls : Ls); break;
        case 5: labels.push_back(side ? Rrs : Rs); break;
        case 8: labels.push_back(Cs); break;
        case 9: labels.push_back(Ls); break;
        case 10: labels.push_back(Rs); break;
        // An unknown speaker still takes a place in the list, so the list's length stays equal to
        // the number of bits set and channelMap's count test holds.
        default: labels.push_back(otherBit + bit); break;
        }
    }
    return labels;
}

// A record starts with its tag; bytes 4 to 7 hold the bitmap and count only when the tag says so.
// No value means a tag the table lacks, which channelMap treats as no match.
std::optional<std::vector<int>> labelsOf(std::span<const std::uint8_t> record) {
    const std::uint32_t tag = readU32(record, 0);
    if (tag == media::useChannelBitmapTag)
        return labelsOfBitmap(readU32(record, 4));
    for (const auto& entry : knownTags())
        if (entry.tag == tag)
            return entry.labels;
    return std::nullopt;
}

// The FFmpeg speaker bit a target tag's label stands for (the inverse of
// labelsOfBitmap within one layout).
int speakerBit(int label, bool hasRear) {
    // Labels come from one knownTags entry, and hasRear tells whether that entry has Rls. Ls and
    // Rs then move to the side bits 9 and 10, leaving 4 and 5 to the rear pair; otherwise two
    // labels would claim one bit.
    switch (label) {
    case L: return 0;
    case R: return 1;
    case C:
    case M: return 2;
    case LFE: return 3;
    case Ls: return hasRear ? 9 : 4;
    case Rs: return hasRear ? 10 : 5;
    case Cs: return 8;
    case Rls: return 4;
    case Rrs: return 5;
    default: return -1;
    }
}

// True when each index from 0 to size - 1 occurs exactly once. {2, 0, 1} passes; {0, 0, 1} would
// write one channel twice and lose another, and the -1 of an unmatched speaker fails the range
// test.
bool isPermutation(const std::vector<int>& map) {
    std::vector<bool> seen(map.size(), false);
    for (const int i : map) {
        if (i < 0 || i >= static_cast<int>(map.size()) || seen[i])
            return false;
        seen[i] = true;
    }
    return true;
}

bool isFree(const std::filesystem::path& candidate, const std::filesystem::path& source) {
    // A name that cannot be tested counts as free, so that the search ends;
    // the writer then reports why the folder cannot be reached.
    // A dangling symbolic link holds its name too: a move there would replace it.
    std::error_code error;
    // symlink_status looks at the link itself, not its target. On an error it yields an unknown
    // status, which exists reports as false, hence free.
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
        return false;
    const auto standardized = [](const std::filesystem::path& p) {
        std::error_code e;
        const auto absolute = std::filesystem::absolute(p, e);
        return (e ? p : absolute).lexically_normal();
    };
    // The source's own name is refused even when the test above could not see it. The comparison
    // is by text: relative paths are made absolute and "." and ".." folded, but links are not
    // resolved.
    return standardized(candidate) != standardized(source);
}

// --- writing ---------------------------------------------------------------

struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;

// Starts zeroed, which is a valid empty layout, so the destructor can release it on any exit,
// including a throw before it is filled.
struct LayoutGuard {
    AVChannelLayout layout{};
    ~LayoutGuard() { av_channel_layout_uninit(&layout); }
};

// Also the interval at which cancellation is tested, and part of the FIFO's capacity.
constexpr int blockFrames = 65'536;
constexpr int variableFrameSize = 4096;  // for encoders that take any length (PCM)

// How one codec of the plan reaches FFmpeg.
struct Route {
    // A codec of AV_CODEC_ID_NONE marks a width that has no encoder here; writeAudio refuses it
    // before touching the disk.
    const char* muxer = nullptr;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int bits = 0;  // sample width handed to the encoder
    bool isFloat = false;
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char outside ASCII can have.
std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Float samples exist at 32 and 64 bits only, integers at 8, 16, 24 and 32; other widths give
// AV_CODEC_ID_NONE. At 8 bits the byte order has no meaning, so only the container matters.
AVCodecID pcmCodec(int bits, bool isFloat, bool bigEndian, bool wav) {
    if (isFloat) {
        if (bits == 64)
            return bigEndian ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
        if (bits == 32)
            return bigEndian ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
        return AV_CODEC_ID_NONE;
    }
    switch (bits) {
    case 8: return wav ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S8;  // WAV's 8-bit samples are unsigned
    case 16: return bigEndian ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
    case 24: return bigEndian ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
    case 32: return bigEndian ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_NONE;
    }
}

Route routeFor(const OutputPlan::Codec& codec, const std::filesystem::path& destination) {
    if (const auto* pcm = codec.get<OutputPlan::Codec::PCM>()) {
        // The temporary file's extension may say CAF; otherwise the byte order
        // picks the container, as no other PCM container is planned.
        const bool caf = lowered(destination.extension().string()) == ".caf";
        // CAF accepts either byte order, so it is tested first; otherwise big-endian means AIFF
        // and little-endian WAV. The last argument of pcmCodec is true for WAV alone, which leaves
        // 8-bit samples signed in CAF and AIFF.
        const char* muxer = caf ? "caf" : pcm->bigEndian ? "aiff" : "wav";
        return {muxer, pcmCodec(pcm->bits, pcm->isFloat, pcm->bigEndian, !caf && !pcm->bigEndian), pcm->bits,
                pcm->isFloat};
    }
    if (const auto* flac = codec.get<OutputPlan::Codec::FLAC>())
        return {"flac", AV_CODEC_ID_FLAC, flac->bits, false};
    if (const auto* alac = codec.get<OutputPlan::Codec::ALAC>())
        return {"ipod", AV_CODEC_ID_ALAC, alac->bits, false};
    // Whatever is not PCM, FLAC or ALAC ends up as AAC. MP3 would too, which is why writeAudio
    // must branch off before calling this.
    return {"ipod", AV_CODEC_ID_AAC, 0, true};
}

bool planar(AVSampleFormat f) { return av_sample_fmt_is_planar(f) != 0; }

// The encoder's sample format closest to the planned width.
std::optional<AVSampleFormat> pickFormat(const AVCodec* encoder, const Route& route) {
    if (!encoder->sample_fmts)
        return std::nullopt;
    const auto packedOf = [](AVSampleFormat f) { return av_get_packed_sample_fmt(f); };
    std::vector<AVSampleFormat> wanted;
    if (route.isFloat)
        wanted = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_DBL};
    else if (route.bits <= 8)
        wanted = {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32};
    else if (route.bits <= 16)
        wanted = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32};
    else
        wanted = {AV_SAMPLE_FMT_S32};
    // The wanted formats form the outer loop, so their order beats the encoder's own. For 16 bits,
    // an encoder listing S32P before S16P still gets S16P. Comparing packed forms lets planar
    // formats match; convert handles both arrangements.
    for (const AVSampleFormat w : wanted)
        for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (packedOf(*f) == w)
                return *f;
    return std::nullopt;
}

// Converts `count` samples of each float plane into the frame's format;
// integers hold `bits` significant bits at the top of their container.
void convert(std::span<const std::vector<float>> planes, int count, AVFrame* frame, int bits) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = static_cast<int>(planes.size());
    const bool isPlanar = planar(format);
    const auto packed = av_get_packed_sample_fmt(format);
    const int width = packed == AV_SAMPLE_FMT_U8 ? 8 : packed == AV_SAMPLE_FMT_S16 ? 16 : 32;
    // The depth never exceeds the container, and 0 bits means its full width.
    const int depth = std::min(bits > 0 ? bits : width, width);
    const double scale = std::ldexp(1.0, depth - 1);
    const auto quantize = [&](float x) -> std::int64_t {
        // With 24 bits in a 32-bit container the scale is 8,388,608. A sample of 1.0 rounds to
        // 8,388,608, is clamped to 8,388,607 and multiplied by 256 to 2,147,483,392; -1.0 reaches
        // the container's minimum exactly. The clamp is needed because the positive side has one
        // step fewer.
        const auto q = std::llround(static_cast<double>(x) * scale);
        const auto top = static_cast<long long>(scale) - 1;
        return std::clamp<long long>(q, -top - 1, top) * (std::int64_t{1} << (width - depth));
    };
    for (int c = 0; c < channels; ++c) {
        const float* in = planes[c].data();
        // extended_data holds the pointers of all planes, whereas data stops at eight. Packed
        // formats have a single buffer, where sample i of channel c sits at i × channels + c.
        std::uint8_t* base = isPlanar ? frame->extended_data[c] : frame->extended_data[0];
        const int stride = isPlanar ? 1 : channels;
        const int offset = isPlanar ? 0 : c;
        for (int i = 0; i < count; ++i) {
            const int at = i * stride + offset;
            switch (packed) {
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[at] = in[i]; break;
            case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(base)[at] = in[i]; break;
            // Unsigned samples are centred on 128: -1.0 becomes 0, silence 128 and 1.0 becomes
            // 255.
            case AV_SAMPLE_FMT_U8: base[at] = static_cast<std::uint8_t>(quantize(in[i]) + 128); break;
            case AV_SAMPLE_FMT_S16: reinterpret_cast<std::int16_t*>(base)[at] = static_cast<std::int16_t>(quantize(in[i])); break;
            default: reinterpret_cast<std::int32_t*>(base)[at] = static_cast<std::int32_t>(quantize(in[i])); break;
            }
        }
    }
}

// Remembers the destination so that each FFmpeg failure names the file it concerns.
class Writer {
public:
    explicit Writer(const std::filesystem::path& destination) : destination_(destination) {}

    [[noreturn]] void fail(int code) const {
        throw BatchError::encode(destination_.filename().string() + ": " + media::errorText(code));
    }
    // FFmpeg reports errors as negative codes; positive results pass, as avformat_write_header may
    // return 1 on success.
    void check(int code) const {
        if (code < 0)
            fail(code);
    }

private:
    std::filesystem::path destination_;
};

} // namespace

// Builds a record of 32 bytes with the tag in the first four, lowest byte first, which is the
// order readU32 expects. The rest stays zero.
std::vector<std::uint8_t> layoutRecord(std::uint32_t tag) {
    std::vector<std::uint8_t> bytes(32, 0);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(tag >> (8 * i));
    return bytes;
}

// Entry i is the source channel that carries the speaker at position i of the target. From L R C
// LFE Ls Rs to C L R Ls Rs LFE the map is 2 0 1 4 5 3. A speaker the source lacks leaves -1, and
// an unknown tag or a differing channel count leaves -1 throughout.
std::vector<int> channelMap(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target, int channels) {
    std::vector<int> map(static_cast<std::size_t>(std::max(channels, 0)), -1);
    const auto from = labelsOf(source);
    const auto to = labelsOf(target);
    if (!from || !to || static_cast<int>(from->size()) != channels || static_cast<int>(to->size()) != channels)
        return map;
    for (int i = 0; i < channels; ++i)
        if (const auto found = std::ranges::find(*from, (*to)[i]); found != from->end())
            map[i] = static_cast<int>(found - from->begin());
    return map;
}

// Starts from the order given and replaces it only when source and target name the same speakers.
// Mono and stereo return early, since they need no reordering; counts below 1 or above 8 throw.
AACLayout aacLayout(int channels, std::optional<std::span<const std::uint8_t>> source) {
    AACLayout result;
    for (int i = 0; i < std::max(channels, 0); ++i)
        result.order.push_back(i);
    if (channels == 1 || channels == 2) {
        result.tag = channels == 1 ? monoTag : stereoTag;
        return result;
    }
    if (channels < 1 || channels > 8)
        throw BatchError::encode("AAC holds up to 8 channels, not " + std::to_string(channels));
    const auto [targetTag, assumedTag] = aacTags(channels);
    result.tag = targetTag;

    // Padding with zeros gives a short source record at least the usual 32 bytes. Without a source
    // only the assumed tag is filled in.
    std::vector<std::uint8_t> sourceRecord(std::max<std::size_t>(32, source ? source->size() : 0), 0);
    if (source)
        std::ranges::copy(*source, sourceRecord.begin());
    else
        std::ranges::copy(layoutRecord(assumedTag) | std::views::take(4), sourceRecord.begin());

    // Anything short of a permutation keeps the order given.
    if (auto map = channelMap(sourceRecord, layoutRecord(targetTag), channels); isPermutation(map))
        result.order = std::move(map);
    return result;
}

AACPlacement aacPlacement(int channels, std::optional<std::span<const std::uint8_t>> source) {
    // Written channel i goes to the speaker that position i of the AAC tag
    // names, handed to FFmpeg at that speaker's native index.
    const AACLayout aac = aacLayout(channels, source);
    // Present for each tag aacLayout can return, so the entry is used directly.
    const auto entry = std::ranges::find(knownTags(), aac.tag, &TagEntry::tag);
    const bool hasRear = std::ranges::find(entry->labels, Rls) != entry->labels.end();
    std::vector<int> bits(channels);
    AACPlacement result;
    result.planeAt.assign(channels, 0);
    for (int i = 0; i < channels; ++i) {
        bits[i] = speakerBit(entry->labels[i], hasRear);
        result.mask |= std::uint64_t{1} << bits[i];
    }
    // A speaker's native index is the number of mask bits below its own. With seven channels the
    // mask is 0x13F, and Cs at bit 8 has six bits below it, so it becomes channel 6. The mask must
    // be complete before this loop, hence the two passes.
    for (int i = 0; i < channels; ++i)
        result.planeAt[std::popcount(result.mask & ((std::uint64_t{1} << bits[i]) - 1))] = aac.order[i];
    return result;
}

std::filesystem::path outputURL(const std::filesystem::path& source, std::string_view fileExtension,
                                const BatchSettings& settings) {
    const auto* chosen = settings.destination.folder();
    const std::filesystem::path folder = chosen ? std::filesystem::path(chosen->path) : source.parent_path();
    // Only the last extension is dropped: "a.b.wav" has the stem "a.b". The suffix follows the
    // stem directly.
    const std::string base = source.stem().string() + settings.suffix;
    const auto named = [&](const std::string& stem) {
        return folder / (fileExtension.empty() ? stem : stem + "." + std::string(fileExtension));
    };
    if (auto candidate = named(base); isFree(candidate, source))
        return candidate;
    // Numbering starts at 2, so the names tried are "base", "base 2", "base 3" and so on.
    for (long long n = 2;; ++n)
        if (auto candidate = named(base + " " + std::to_string(n)); isFree(candidate, source))
            return candidate;
}

void writeAudio(std::span<const std::vector<float>> planes, double sampleRate, const OutputPlan::Codec& codec,
                std::optional<std::span<const std::uint8_t>> sourceLayout, const std::filesystem::path& destination,
                std::stop_token stop) {
    // Must come before routeFor, which knows no MP3 and would take it for AAC.
    if (codec.is<OutputPlan::Codec::MP3>()) {
        MP3Encoder::write(planes, static_cast<int>(std::llround(sampleRate)), destination, stop);
        return;
    }
    const Writer writer(destination);
    const int n = static_cast<int>(planes.size());
    // The first plane sets the length. A shorter plane is refused below because the copy loop
    // reads this many samples from each; what a longer one holds beyond it is not written.
    const std::size_t frames = planes.empty() ? 0 : planes.front().size();
    const long long rate = std::llround(sampleRate);
    if (n == 0 || rate <= 0 || rate > std::numeric_limits<int>::max() ||
        std::ranges::any_of(planes, [&](const auto& p) { return p.size() < frames; }))
        writer.fail(AVERROR(EINVAL));

    const bool isAAC = codec.is<OutputPlan::Codec::AAC>();
    const Route route = routeFor(codec, destination);
    if (route.codec == AV_CODEC_ID_NONE)
        writer.fail(AVERROR(EINVAL));
    const AVCodec* encoder = avcodec_find_encoder(route.codec);
    if (!encoder)
        writer.fail(AVERROR_ENCODER_NOT_FOUND);

    // Which plane feeds each of FFmpeg's channels, and FFmpeg's layout.
    std::vector<int> planeAt(n);
    // The identity order holds for everything but AAC with more than two channels.
    for (int i = 0; i < n; ++i)
        planeAt[i] = i;
    LayoutGuard layout;
    if (n <= 2) {
        av_channel_layout_default(&layout.layout, n);
    } else if (isAAC) {
        const AACPlacement placement = aacPlacement(n, sourceLayout);
        planeAt = placement.planeAt;
        // A layout made from a mask orders its channels by ascending bit, the very order planeAt
        // was computed for.
        writer.check(av_channel_layout_from_mask(&layout.layout, placement.mask));
    } else {
        // The channels keep their order without speakers; ALAC's encoder
        // takes only its own layouts, which name them.
        layout.layout.order = AV_CHANNEL_ORDER_UNSPEC;
        layout.layout.nb_channels = n;
        // The encoder's list ends with an entry of zero channels. The first layout with the right
        // count is taken; it only names the channels, as planeAt keeps the source order.
        if (encoder->ch_layouts)
            for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l)
                if (l->nb_channels == n) {
                    writer.check(av_channel_layout_copy(&layout.layout, l));
                    break;
                }
    }

    const auto sampleFormat = pickFormat(encoder, route);
    if (!sampleFormat)
        writer.fail(AVERROR(EINVAL));

    // Tested before anything opens the path, because opening a file for writing with avio_open
    // truncates it.
    std::error_code existence;
    if (std::filesystem::exists(destination, existence))
        writer.fail(AVERROR(EEXIST));  // never overwrite, least of all a source

    AVFormatContext* rawFormat = nullptr;
    writer.check(avformat_alloc_output_context2(&rawFormat, nullptr, route.muxer, destination.c_str()));
    const OutputPtr format(rawFormat);
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    if (!stream)
        writer.fail(AVERROR(ENOMEM));

    const media::CodecPtr context(avcodec_alloc_context3(encoder));
    if (!context)
        writer.fail(AVERROR(ENOMEM));
    context->sample_rate = static_cast<int>(rate);
    context->sample_fmt = *sampleFormat;
    // One tick is one sample frame, so timestamps are plain frame counts.
    context->time_base = {1, static_cast<int>(rate)};
    writer.check(av_channel_layout_copy(&context->ch_layout, &layout.layout));
    // A 24-bit plan travels in 32-bit samples, so the format alone does not tell the encoder how
    // many bits are significant. The value must agree with the depth given to convert.
    if (route.codec == AV_CODEC_ID_FLAC || route.codec == AV_CODEC_ID_ALAC)
        context->bits_per_raw_sample = route.bits;
    if (isAAC)
        context->bit_rate = aacBitRate(n);
    // Has to be set before avcodec_open2: the encoder then puts its configuration in extradata,
    // which the copied stream parameters pass on to the muxer.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    writer.check(avcodec_open2(context.get(), encoder, nullptr));
    writer.check(avcodec_parameters_from_context(stream->codecpar, context.get()));
    stream->time_base = context->time_base;

    // The file is created only after the encoder has accepted its settings, so a refusal up to
    // here leaves nothing on disk.
    writer.check(avio_open(&format->pb, destination.c_str(), AVIO_FLAG_WRITE));
    writer.check(avformat_write_header(format.get(), nullptr));

    const media::PacketPtr packet(av_packet_alloc());
    if (!packet)
        writer.fail(AVERROR(ENOMEM));
    // Sends one frame, or null to flush, and collects every packet that is ready. EAGAIN means the
    // encoder wants more input and EOF that the flush is done. Draining fully each time ensures
    // that the next send is not turned away for waiting packets.
    const auto send = [&](const AVFrame* frame) {
        writer.check(avcodec_send_frame(context.get(), frame));
        for (;;) {
            const int r = avcodec_receive_packet(context.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            writer.check(r);
            // The muxer may have changed the stream's time base while writing the header, so the
            // encoder's timestamps are converted for each packet.
            av_packet_rescale_ts(packet.get(), context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, which is why one packet
            // serves the whole run.
            writer.check(av_interleaved_write_frame(format.get(), packet.get()));
        }
    };

    // An encoder that sets no frame size, or takes any length, gets chunks of 4,096 frames; the
    // others must receive exactly frame_size until the last one.
    const bool variable = context->frame_size <= 0 || (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const int frameSize = variable ? variableFrameSize : context->frame_size;
    // Float PCM can store values beyond full scale, so there only non-finite samples are replaced;
    // all other outputs take clamped samples.
    const bool clamps = !(codec.is<OutputPlan::Codec::PCM>() && route.isFloat);

    std::vector<std::vector<float>> block;  // one reusable block of 65,536 frames
    std::vector<std::vector<float>> chunk;  // one encoder frame
    // Less than one encoder frame remains from the previous block when the next is written, so a
    // block plus a frame always fits without growing the FIFO.
    FifoPtr fifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, n, blockFrames + frameSize));
    try {
        block.assign(n, std::vector<float>(blockFrames));
        chunk.assign(n, std::vector<float>(frameSize));
    } catch (const std::bad_alloc&) {
        throw BatchError::encode("cannot allocate a buffer");
    }
    if (!fifo)
        throw BatchError::encode("cannot allocate a buffer");

    std::int64_t sent = 0;
    // Moves count frames from the FIFO through chunk into a new AVFrame and encodes it. The count
    // must not exceed frameSize, the length of chunk, nor what the FIFO holds. A new frame is made
    // each time because the encoder may keep a reference to the last one.
    const auto encodeFrom = [&](int count) {
        std::vector<void*> out(n);
        for (int c = 0; c < n; ++c)
            out[c] = chunk[c].data();
        if (av_audio_fifo_read(fifo.get(), out.data(), count) != count)
            writer.fail(AVERROR_BUG);
        const media::FramePtr frame(av_frame_alloc());
        if (!frame)
            writer.fail(AVERROR(ENOMEM));
        frame->nb_samples = count;
        frame->format = context->sample_fmt;
        frame->sample_rate = context->sample_rate;
        writer.check(av_channel_layout_copy(&frame->ch_layout, &context->ch_layout));
        // Sizes the buffers from the sample count, format and layout, so those must be set first.
        writer.check(av_frame_get_buffer(frame.get(), 0));
        convert(chunk, count, frame.get(), route.isFloat ? 0 : route.bits);
        // With frames of 1,024 the timestamps run 0, 1,024, 2,048 and so on.
        frame->pts = sent;
        sent += count;
        send(frame.get());
    };

    // For 100,000 frames and an encoder frame of 1,024, the first block of 65,536 yields 64 full
    // frames. The second, of 34,464, yields 33 and leaves 672 for the short frame after the loop.
    for (std::size_t position = 0; position < frames;) {
        throwIfCancelled(stop);
        const int count = static_cast<int>(std::min<std::size_t>(frames - position, blockFrames));
        std::vector<void*> in(n);
        for (int c = 0; c < n; ++c) {
            const float* from = planes[planeAt[c]].data() + position;
            float* to = block[c].data();
            if (clamps)
                std::transform(from, from + count, to, clampedSample);
            else
                std::transform(from, from + count, to, finiteOrZero);
            in[c] = to;
        }
        if (av_audio_fifo_write(fifo.get(), in.data(), count) != count)
            writer.fail(AVERROR(ENOMEM));
        while (av_audio_fifo_size(fifo.get()) >= frameSize)
            encodeFrom(frameSize);
        position += static_cast<std::size_t>(count);
    }
    if (const int rest = av_audio_fifo_size(fifo.get()); rest > 0)
        encodeFrom(rest);  // the only frame shorter than frame_size
    // With no input nothing was sent, so the flush is skipped and the file gets only its header
    // and trailer.
    if (frames > 0)
        send(nullptr);
    // Must follow the last packet, since muxers complete their sizes and index here. Called
    // explicitly so that a failure is reported as an error.
    writer.check(av_write_trailer(format.get()));
}

} // namespace tesmo::MediaEncoder
