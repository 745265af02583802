/*
 * Checks how content kinds turn into file name patterns: audio gives sound patterns, movie gives
 * video patterns, audiovisual content gives both and a folder adds none. The tests call one
 * function directly with short lists of kinds and look for sample patterns or compare whole lists.
 * They share no state, so their order does not matter.
 */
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
    // Sorting a copy and dropping its duplicates must change nothing, so an unsorted or repeated
    // pattern shows up as a difference.
    QStringList expected = patterns;
    expected.sort();
    expected.removeDuplicates();
    EXPECT_EQ(patterns, expected);
    // Overlapping kinds collapse: audio and movie add nothing that audiovisual content does not
    // already list.
    EXPECT_EQ(patterns, MediaTypes::namePatterns(std::vector<ContentType>{ContentType::audiovisualContent}));
}

TEST(MediaTypes, FoldersAndNothingAddNoPatterns) {
    EXPECT_TRUE(MediaTypes::namePatterns(std::vector<ContentType>{ContentType::folder}).isEmpty());
    EXPECT_TRUE(MediaTypes::namePatterns({}).isEmpty());
    EXPECT_EQ(MediaTypes::namePatterns(std::vector<ContentType>{ContentType::folder, ContentType::audio}),
              MediaTypes::namePatterns(std::vector<ContentType>{ContentType::audio}));
}

}  // namespace
