/*
 * Pins the JSON form of BatchSettings: the text encode writes, what decodeBatchSettings accepts,
 * and the error kind and coding path reported for malformed input. The edited inputs come from
 * defaultsWith, which parses the encoded defaults, applies a change and dumps the result, so they
 * stay valid apart from that change. Those tests therefore follow the encoder's output, while the
 * first one holds that output to a literal. The tests share no state and can run in any order.
 */
#include "BatchSettings.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tesmo;
using Json = nlohmann::json;

namespace {

// The defaults' JSON with one change made to it.
std::string defaultsWith(const std::function<void(Json&)>& change) {
    // Json sorts object keys, so the dumped text starts with "destination" where encode starts
    // with "model". Decoding the result therefore also shows that key order doesn't matter.
    Json json = Json::parse(encode(BatchSettings{}));
    change(json);
    return json.dump();
}

} // namespace

TEST(BatchSettings, DefaultsEncodeInFieldOrderAndDecodeBack) {
    const std::string text = encode(BatchSettings{});
    // Compared as text rather than as parsed JSON, which fixes the key order, the lack of spaces
    // and "1.0" with its decimal point.
    EXPECT_EQ(text, R"({"model":"general","speed":"fast","strength":1.0,"stereo":"auto","format":"auto",)"
                    R"("rate":"original","destination":{"besideOriginal":{}},"suffix":"-enhanced"})");
    EXPECT_EQ(decodeBatchSettings(text), BatchSettings{});
}

TEST(BatchSettings, EveryFieldSurvivesARoundTrip) {
    BatchSettings s;
    s.model = ModelChoice::laughter;
    s.speed = SpeedChoice::standard;
    s.stereo = StereoChoice::mono;
    s.format = OutputFormat::alac;
    s.rate = OutputRate::bandwidthExtension;
    s.destination = Destination::Folder{"/home/ana/Récits « 2 »/out"};
    // An empty suffix has to come back empty, not as the default "-enhanced".
    s.suffix = "";
    // 2.5 and -1.0 are exact in binary but 0.3 is not, so it returns as the same double only if
    // enough digits are written.
    for (const double strength : {2.5, -1.0, 0.3}) {
        s.strength = strength;
        EXPECT_EQ(decodeBatchSettings(encode(s)), s);
    }
    EXPECT_EQ(Json::parse(encode(s))["destination"], Json::parse(R"({"folder":{"_0":"/home/ana/Récits « 2 »/out"}})"));
}

TEST(BatchSettings, RawValuesAndFolders) {
    EXPECT_EQ(rawValue(OutputRate::bandwidthExtension), "bandwidthExtension");
    EXPECT_EQ(rawValue(StereoChoice::automatic), "auto");
    EXPECT_EQ(outputFormatFromRaw("mp3"), OutputFormat::mp3);
    EXPECT_EQ(outputFormatFromRaw("ogg"), std::nullopt);
    EXPECT_EQ(modelChoiceFromRaw("General"), std::nullopt);
    EXPECT_EQ(allOutputFormats.size(), 7u);
    EXPECT_EQ(folder(ModelChoice::general), "NVIDIA-NemotronLabs-RE-USE");
    EXPECT_EQ(folder(ModelChoice::laughter), "NVIDIA-NemotronLabs-RE-USE-laughter");
    EXPECT_NE(Destination(Destination::Folder{"/a"}), Destination(Destination::Folder{"/b"}));
    // A folder with an empty path is still a folder, distinct from the default besideOriginal.
    EXPECT_NE(Destination(Destination::Folder{""}), Destination{});
}

TEST(BatchSettings, DecodingIsWholeOrNothing) {
    using Kind = SettingsDecodingError::Kind;
    // An empty path stands for an error at the root. "both destinations" adds a folder to the
    // default's besideOriginal, giving two known keys, while the later destination cases replace
    // the whole object.
    const struct {
        const char* what;
        std::string json;
        Kind kind;
        std::vector<std::string> path;
    } cases[] = {
        {"no suffix", defaultsWith([](Json& j) { j.erase("suffix"); }), Kind::keyNotFound, {"suffix"}},
        {"unknown format", defaultsWith([](Json& j) { j["format"] = "ogg"; }), Kind::dataCorrupted, {"format"}},
        {"model in other case", defaultsWith([](Json& j) { j["model"] = "General"; }), Kind::dataCorrupted, {"model"}},
        {"strength as text", defaultsWith([](Json& j) { j["strength"] = "1"; }), Kind::typeMismatch, {"strength"}},
        {"suffix as number", defaultsWith([](Json& j) { j["suffix"] = 3; }), Kind::typeMismatch, {"suffix"}},
        {"both destinations", defaultsWith([](Json& j) { j["destination"]["folder"] = {{"_0", "/x"}}; }),
         Kind::typeMismatch, {"destination"}},
        {"empty destination", defaultsWith([](Json& j) { j["destination"] = Json::object(); }), Kind::typeMismatch,
         {"destination"}},
        {"other destination", defaultsWith([](Json& j) { j["destination"] = {{"desktop", Json::object()}}; }),
         Kind::typeMismatch, {"destination"}},
        {"folder without path", defaultsWith([](Json& j) { j["destination"] = {{"folder", Json::object()}}; }),
         Kind::keyNotFound, {"destination", "folder", "_0"}},
        {"folder path as number", defaultsWith([](Json& j) { j["destination"] = {{"folder", {{"_0", 5}}}}; }),
         Kind::typeMismatch, {"destination", "folder", "_0"}},
        {"beside holding a string", defaultsWith([](Json& j) { j["destination"] = {{"besideOriginal", "x"}}; }),
         Kind::typeMismatch, {"destination", "besideOriginal"}},
        {"not an object", "[1,2]", Kind::typeMismatch, {}},
        {"not JSON", "{\"model\":", Kind::dataCorrupted, {}},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped because returning at all is the failure. An exception of
            // another type passes the handler below and ends the test.
            decodeBatchSettings(c.json);
            ADD_FAILURE() << c.what;
        } catch (const SettingsDecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_EQ(e.codingPath(), c.path) << c.what;
            // Only errors at the destination itself, with no known key or two of them, carry this
            // message; mismatches deeper in the path skip the check.
            if (c.path == std::vector<std::string>{"destination"} && c.kind == Kind::typeMismatch) {
                EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << c.what;
            }
        }
    }
}

TEST(BatchSettings, ExtraKeysAreIgnored) {
    const auto text = defaultsWith([](Json& j) {
        // Extras are placed at three depths. "elsewhere" sits beside besideOriginal without
        // counting as a second destination, as "folder" would.
        j["later"] = true;
        j["destination"]["besideOriginal"]["note"] = 1;
        j["destination"]["elsewhere"] = 2;
    });
    EXPECT_EQ(decodeBatchSettings(text), BatchSettings{});
    const auto inFolder = defaultsWith([](Json& j) { j["destination"] = {{"folder", {{"_0", "/a"}, {"_1", 2}}}}; });
    EXPECT_EQ(decodeBatchSettings(inFolder).destination, Destination(Destination::Folder{"/a"}));
}
