#include "MediaTypes.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pravik::ContentType;
namespace MediaTypes = pravik::MediaTypes;

struct NameCase {
    const char* name;
    bool candidate;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class MediaTypesCandidate : public testing::TestWithParam<NameCase> {};

TEST_P(MediaTypesCandidate, DecidesByTheNameAlone) {
    const NameCase& c = GetParam();
    // Files that do not exist: only the name may be looked at.
    EXPECT_EQ(MediaTypes::isCandidate(std::filesystem::path("/nowhere") / c.name), c.candidate) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Names, MediaTypesCandidate,
                         testing::Values(NameCase{"a.wav", true}, NameCase{"b.MP3", true},
                                         NameCase{"c.m4a", true}, NameCase{"d.flac", true},
                                         NameCase{"e.aiff", true}, NameCase{"f.mp4", true},
                                         NameCase{"g.mov", true}, NameCase{"h.mkv", true},
                                         NameCase{"i.ogg", true}, NameCase{"j.opus", true},
                                         NameCase{"K.WAV", true}, NameCase{"take.two.webm", true},
                                         NameCase{"notes.txt", false}, NameCase{"image.png", false},
                                         NameCase{"noext", false}, NameCase{"archive.zip", false},
                                         NameCase{".wav", false}, NameCase{"wav", false}),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return std::to_string(info.index) + "_" + name;
                         });

TEST(MediaTypes, ContentDoesNotMatter) {
    tesmo::test::TempDir dir;
    std::filesystem::create_directory(dir / "take.wav");
    std::ofstream(dir / "text.mp3") << "not audio at all";
    std::ofstream(dir / "riff") << "RIFFxxxxWAVEfmt ";

    EXPECT_TRUE(MediaTypes::isCandidate(dir / "take.wav"));
    EXPECT_TRUE(MediaTypes::isCandidate(dir / "take.wav" / ""));
    EXPECT_TRUE(MediaTypes::isCandidate(dir / "text.mp3"));
    EXPECT_FALSE(MediaTypes::isCandidate(dir / "riff"));
}

TEST(MediaTypes, PatternsFollowTheKinds) {
    const std::vector<ContentType> both{ContentType::audiovisualContent};
    const std::vector<ContentType> audio{ContentType::audio};
    const std::vector<ContentType> movie{ContentType::movie};

    const QStringList all = MediaTypes::namePatterns(both);
    EXPECT_TRUE(all.contains("*.wav"));
    EXPECT_TRUE(all.contains("*.mp4"));
    EXPECT_FALSE(all.contains("*.txt"));

    const QStringList sounds = MediaTypes::namePatterns(audio);
    EXPECT_TRUE(sounds.contains("*.wav"));
    EXPECT_FALSE(sounds.contains("*.mp4"));

    const QStringList movies = MediaTypes::namePatterns(movie);
    EXPECT_TRUE(movies.contains("*.mp4"));
    EXPECT_FALSE(movies.contains("*.wav"));
}

TEST(MediaTypes, PatternsAreSortedAndUnique) {
    const std::vector<ContentType> kinds{ContentType::audio, ContentType::movie, ContentType::audiovisualContent};
    const QStringList patterns = MediaTypes::namePatterns(kinds);
    ASSERT_FALSE(patterns.isEmpty());
    QStringList expected = patterns;
    expected.sort();
    expected.removeDuplicates();
    EXPECT_EQ(patterns, expected);
    EXPECT_EQ(patterns, MediaTypes::namePatterns(std::vector<ContentType>{ContentType::audiovisualContent}));
}

TEST(MediaTypes, FoldersAndNothingAddNoPatterns) {
    EXPECT_TRUE(MediaTypes::namePatterns(std::vector<ContentType>{ContentType::folder}).isEmpty());
    EXPECT_TRUE(MediaTypes::namePatterns({}).isEmpty());
    EXPECT_EQ(MediaTypes::namePatterns(std::vector<ContentType>{ContentType::folder, ContentType::audio}),
              MediaTypes::namePatterns(std::vector<ContentType>{ContentType::audio}));
}

}  // namespace
